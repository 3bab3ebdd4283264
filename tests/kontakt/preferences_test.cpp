#include "privileged/kontakt/preferences.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/support/temp_dir.hpp"

// Fails the test with the message of a failed step that yields no value.
#define EXPECT_OK(expr)                                               \
    do {                                                              \
        auto _vt_ok = (expr);                                         \
        EXPECT_TRUE(_vt_ok) << (_vt_ok ? "" : _vt_ok.error().text()); \
    } while (0)

using namespace vantoria_desktop;
using platform::plist::Tool;
using vantoria_core::Result;
using vantoria_privileged::kontakt::PreferenceEntry;
using vantoria_test::TempDir;

namespace {

// The real tool with some operations replaced for a test.
struct ScriptedTool : Tool {
    Tool& real = platform::plist::system_tool();
    int writes = 0;
    // Given the 1-based write number: a failure, true when the write is done, false to let the
    // real tool write.
    std::function<Result<bool>(int)> on_write;
    std::function<Result<std::string>(const std::string&)> on_read;
    bool skip_convert = false;

    Result<bool> scripted() {
        ++writes;
        return on_write ? on_write(writes) : Result<bool>(false);
    }
    Result<void> write_string(const std::string& path, const std::string& key,
                              const std::string& value) override {
        if (TRY(scripted())) return {};
        return real.write_string(path, key, value);
    }
    Result<void> write_integer(const std::string& path, const std::string& key,
                               int64_t value) override {
        if (TRY(scripted())) return {};
        return real.write_integer(path, key, value);
    }
    Result<std::string> read(const std::string& path, const std::string& key) override {
        if (on_read) return on_read(key);
        return real.read(path, key);
    }
    Result<void> remove(const std::string& path) override { return real.remove(path); }
    Result<void> convert_binary(const std::string& path) override {
        if (skip_convert) return {};
        return real.convert_binary(path);
    }
};

std::vector<PreferenceEntry> library_keys() {
    return {{"ContentDir", "Macintosh HD:Users:Shared:Lib:"},
            {"ContentVersion", "1.0.0"},
            {"HU", "ABC"},
            {"JDX", "xyz"},
            {"Visibility", 3}};
}

std::string error_of(const Result<void>& result) {
    return result ? "ok" : result.error().text();
}

}  // namespace

TEST(Preferences, AreaFollowsTheKindOfList) {
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area(
                  "/Library/Preferences/com.native-instruments.X.plist"),
              104);
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area("/LibraryX/a.plist"), 113);
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area(
                  "/Users/u/Library/Preferences/com.native-instruments.Kontakt 7.plist"),
              114);
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area(
                  "/Users/u/Library/Preferences/Kontakt 8.plist"),
              115);
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area("Kontakt 8.plis"), 113);
    EXPECT_EQ(vantoria_privileged::kontakt::preferences_area(
                  "/Users/u/Library/Preferences/com.native-instruments.X"
                  ".plist"),
              113);
}

TEST(Preferences, WritesAndVerifiesEveryKey) {
    TempDir dir;
    std::string path = dir / "Preferences/com.native-instruments.Lib.plist";
    EXPECT_OK(vantoria_privileged::kontakt::preferences(path, library_keys()));
    std::string bytes = vantoria_test::read_file(path);
    auto list = MUST(platform::plist::parse(bytes));
    EXPECT_EQ(list.entries["Visibility"].number, 3);
    EXPECT_EQ(list.entries["HU"].text, "ABC");

    // Writing again keeps other keys; zero is an integer like any other.
    EXPECT_OK(vantoria_privileged::kontakt::preferences(path, {{"Zero", 0}}));
    EXPECT_EQ(MUST(platform::plist::parse(vantoria_test::read_file(path))).entries.size(), 6u);
    // An empty list only converts and checks the file.
    EXPECT_OK(vantoria_privileged::kontakt::preferences(path, {}));
    EXPECT_EQ(error_of(vantoria_privileged::kontakt::preferences(dir / "absent.plist", {})),
              "VT-D1-113-000-003");
}

TEST(Preferences, EachFailingStepHasItsCode) {
    TempDir dir;
    std::string path = dir / "com.native-instruments.Lib.plist";
    // A write run that leaves `content` as the whole list.
    auto lays = [&](std::string content) {
        return [&path, content](int) -> Result<bool> {
            vantoria_test::write_file(path, content);
            return true;
        };
    };
    auto fails_on = [](int failing) {
        return [failing](int n) -> Result<bool> {
            if (n == failing) return vantoria_core::fail("tool failed");
            return false;
        };
    };
    struct Case {
        const char* label;
        std::function<void(ScriptedTool&)> script;
        std::vector<PreferenceEntry> entries;
        std::string code;
    };
    const Case cases[] = {
        {"third write fails", [&](ScriptedTool& t) { t.on_write = fails_on(3); }, library_keys(),
         "VT-D1-113-003-002"},
        {"list left in XML form",
         [&](ScriptedTool& t) {
             t.skip_convert = true;
             t.on_write = lays("<plist><dict><key>HU</key><string>ABC</string></dict></plist>");
         },
         {{"HU", "ABC"}},
         "VT-D1-113-000-005"},
        {"not a list after all",
         [&](ScriptedTool& t) {
             t.skip_convert = true;
             t.on_write = lays("bplist00 and then nothing of a list");
         },
         {{"HU", "ABC"}},
         "VT-D1-113-000-006"},
        {"top level not a dictionary",
         [&](ScriptedTool& t) { t.on_write = lays("<plist><array/></plist>"); },
         {{"HU", "ABC"}},
         "VT-D1-113-000-007"},
        {"key missing",
         [&](ScriptedTool& t) { t.on_write = lays("<plist><dict/></plist>"); },
         {{"HU", "ABC"}},
         "VT-D1-113-001-008"},
        {"text where a number was meant",
         [&](ScriptedTool& t) {
             t.on_write =
                 lays("<plist><dict><key>Visibility</key><string>3</string></dict></plist>");
         },
         {{"Visibility", 3}},
         "VT-D1-113-001-009"},
        {"number where a text was meant",
         [&](ScriptedTool& t) {
             t.on_write = lays("<plist><dict><key>HU</key><integer>3</integer></dict></plist>");
         },
         {{"HU", "3"}},
         "VT-D1-113-001-009"},
        {"read run fails",
         [](ScriptedTool& t) {
             t.on_read = [](const std::string&) -> Result<std::string> {
                 return vantoria_core::fail("no");
             };
         },
         {{"HU", "ABC"}},
         "VT-D1-113-001-010"},
        {"read text differs",
         [](ScriptedTool& t) {
             t.on_read = [](const std::string& key) -> Result<std::string> {
                 return key == "JDX" ? std::string("other\n") : std::string(" ABC \n");
             };
         },
         {{"HU", "ABC"}, {"JDX", "xyz"}},
         "VT-D1-113-002-011"},
        {"surrounding space never reads back",
         [](ScriptedTool&) {},
         {{"HU", " ABC"}},
         "VT-D1-113-001-011"},
        {"zero", [](ScriptedTool&) {}, {{"Count", 0}}, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(path.c_str());
        ScriptedTool tool;
        c.script(tool);
        EXPECT_EQ(error_of(vantoria_privileged::kontakt::preferences(path, c.entries, tool)),
                  c.code);
    }

    // The keys written before a failing one stay.
    ::unlink(path.c_str());
    ScriptedTool tool;
    tool.on_write = fails_on(3);
    ASSERT_FALSE(vantoria_privileged::kontakt::preferences(path, library_keys(), tool));
    EXPECT_EQ(MUST(platform::plist::parse(vantoria_test::read_file(path))).entries.size(), 2u);
}

TEST(Preferences, PathsAreCheckedFirst) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(
        error_of(vantoria_privileged::kontakt::preferences(dir / "link/x.plist", {{"HU", "ABC"}})),
        "VT-D1-113-000-001");
    EXPECT_EQ(error_of(vantoria_privileged::kontakt::preferences(dir / "Kontakt 7.plist\xFF",
                                                                 {{"HU", "ABC"}})),
              "Caminho inválido");
    EXPECT_EQ(vantoria_test::list_folder(dir / "real"), std::vector<std::string>{});
}
