#include "privileged/platform/plist/plist.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.hpp"

// Fails the test with the message of a failed step that yields no value.
#define EXPECT_OK(expr)                                               \
    do {                                                              \
        auto _vt_ok = (expr);                                         \
        EXPECT_TRUE(_vt_ok) << (_vt_ok ? "" : _vt_ok.error().text()); \
    } while (0)

using namespace vantoria_desktop::platform;
using vantoria_test::TempDir;

namespace {

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Plist, WritesKeysIntoABinaryListAndReadsThemBack) {
    TempDir dir;
    std::string path = dir / "com.example.Library.plist";
    plist::Tool& tool = plist::system_tool();
    mode_t old_mask = ::umask(077);
    EXPECT_OK(tool.write_string(path, "ContentDir", "Macintosh HD:Users:Shared:Lib:"));
    ::umask(old_mask);
    EXPECT_OK(tool.write_integer(path, "Visibility", 3));
    EXPECT_OK(tool.write_integer(path, "Negative", -7));
    EXPECT_EQ(mode_of(path), 0644);

    std::string bytes = vantoria_test::read_file(path);
    EXPECT_TRUE(bytes.starts_with("bplist00"));
    plist::Document list = MUST(plist::parse(bytes));
    ASSERT_TRUE(list.dictionary);
    EXPECT_EQ(list.entries.size(), 3u);
    EXPECT_EQ(list.entries["ContentDir"].text, "Macintosh HD:Users:Shared:Lib:");
    EXPECT_EQ(list.entries["Visibility"].number, 3);
    EXPECT_EQ(list.entries["Negative"].number, -7);

    EXPECT_EQ(MUST(tool.read(path, "ContentDir")), "Macintosh HD:Users:Shared:Lib:\n");
    EXPECT_EQ(MUST(tool.read(path, "Negative")), "-7\n");
    EXPECT_FALSE(tool.read(path, "Missing"));
    EXPECT_FALSE(tool.read(dir / "absent.plist", "ContentDir"));
    EXPECT_EQ(vantoria_test::list_folder(dir.path()),
              std::vector<std::string>{"com.example.Library.plist"});
}

TEST(Plist, ConvertKeepsModeAndKeysAndRefusesWhatIsNotAList) {
    TempDir dir;
    std::string path = dir / "prefs.plist";
    vantoria_test::write_file(
        path,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Kept</key><string>yes</string><key>Count</key><integer>12</integer></dict></plist>");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_OK(plist::system_tool().convert_binary(path));
    EXPECT_EQ(mode_of(path), 0600);
    plist::Document list = MUST(plist::parse(vantoria_test::read_file(path)));
    EXPECT_EQ(list.entries["Kept"].text, "yes");
    EXPECT_EQ(list.entries["Count"].number, 12);
    EXPECT_OK(plist::system_tool().write_string(path, "Added", "1"));
    EXPECT_EQ(MUST(plist::parse(vantoria_test::read_file(path))).entries.size(), 3u);
    EXPECT_EQ(mode_of(path), 0600);
    // A list every user reads ends readable by all.
    EXPECT_OK(plist::shared_tool().write_string(path, "Shared", "1"));
    EXPECT_EQ(mode_of(path), 0644);
    EXPECT_EQ(MUST(plist::parse(vantoria_test::read_file(path))).entries.size(), 4u);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_OK(plist::shared_tool().convert_binary(path));
    EXPECT_EQ(mode_of(path), 0644);

    std::string broken = dir / "broken.plist";
    vantoria_test::write_file(broken, "not a property list");
    EXPECT_FALSE(plist::system_tool().convert_binary(broken));
    EXPECT_FALSE(plist::system_tool().write_string(broken, "k", "v"));
    EXPECT_EQ(vantoria_test::read_file(broken), "not a property list");
    EXPECT_FALSE(plist::system_tool().convert_binary(dir / "absent.plist"));

    std::string array = dir / "array.plist";
    vantoria_test::write_file(array, "<plist><array><string>a</string></array></plist>");
    EXPECT_FALSE(MUST(plist::parse(vantoria_test::read_file(array))).dictionary);
    EXPECT_FALSE(plist::system_tool().write_string(array, "k", "v"));
}

TEST(Plist, LinksAreNeverFollowedAndDeleteRemovesTheFile) {
    TempDir dir;
    std::string real = dir / "real.plist";
    EXPECT_OK(plist::system_tool().write_string(real, "k", "v"));
    std::string before = vantoria_test::read_file(real);
    ASSERT_EQ(::symlink(real.c_str(), (dir / "link.plist").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "folder").c_str(), (dir / "via").c_str()), 0);

    plist::Tool& tool = plist::system_tool();
    EXPECT_FALSE(tool.write_string(dir / "link.plist", "k", "changed"));
    EXPECT_FALSE(tool.convert_binary(dir / "link.plist"));
    EXPECT_FALSE(tool.read(dir / "link.plist", "k"));
    EXPECT_FALSE(tool.remove(dir / "link.plist"));
    EXPECT_FALSE(tool.write_string(dir / "via/new.plist", "k", "v"));
    EXPECT_EQ(vantoria_test::read_file(real), before);
    EXPECT_EQ(vantoria_test::list_folder(dir / "folder"), std::vector<std::string>{});

    EXPECT_OK(tool.remove(real));
    EXPECT_NE(::access(real.c_str(), F_OK), 0);
    EXPECT_FALSE(tool.remove(real));
    EXPECT_FALSE(tool.write_string("relative.plist", "k", "v"));
}
