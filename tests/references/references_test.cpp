#include "privileged/references/references.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "privileged/kontakt/listing.hpp"
#include "privileged/platform/plist/plist.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace references = vantoria_desktop::references;
namespace fs = std::filesystem;

void put(const std::string& path, const std::string& content = "x") {
    fs::create_directories(fs::path(path).parent_path());
    vantoria_test::write_file(path, content);
}

std::string hints(const std::string& name, const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductHints>\n  <Product>\n"
           "    <Name>" +
           name + "</Name>\n    <HU>ABC</HU>\n    <JDX>xyz</JDX>\n" + extra +
           "  </Product>\n</ProductHints>\n";
}

// The two system records of a library as the privileged writer leaves them.
void register_system(const std::string& name, const std::string& content_dir,
                     const std::string& xml) {
    put(references::service_center_xml(name), xml);
    fs::create_directories(references::system_preferences);
    MUST(vantoria_desktop::platform::plist::system_tool().write_string(
        references::system_property_list(name), "ContentDir", content_dir));
}

std::string library_of(const std::string& folder_name = "Lib") {
    auto record = references::find(folder_name);
    return record ? record->library : "nothing";
}

TEST(References, NativeRecordsAbsent) {
    vantoria_test::private_root::run([] {
        EXPECT_TRUE(MUST(references::native_records_absent("Strings")));

        put(references::system_property_list("Strings"));
        EXPECT_EQ(references::system_property_list("Strings"),
                  "/Library/Preferences/com.native-instruments.Strings.plist");
        EXPECT_FALSE(MUST(references::native_records_absent("Strings")));
        fs::remove(references::system_property_list("Strings"));

        // A dangling link in the XML's place is a record still present.
        const std::string xml = references::service_center_xml("Strings");
        EXPECT_EQ(xml,
                  "/Library/Application Support/Native Instruments/Service Center/Strings.xml");
        fs::create_directories(fs::path(xml).parent_path());
        fs::create_symlink("/nowhere", xml);
        EXPECT_FALSE(MUST(references::native_records_absent("Strings")));
        fs::remove(xml);
        EXPECT_TRUE(MUST(references::native_records_absent("Strings")));

        // A folder that cannot be searched leaves the answer open.
        const auto user = vantoria_test::private_root::make_user("/Users/tester");
        vantoria_test::private_root::run_as(
            user, [] { EXPECT_TRUE(MUST(references::native_records_absent("Strings"))); });
        fs::permissions(fs::path(xml).parent_path(), fs::perms::owner_all);
        vantoria_test::private_root::run_as(user, [&] {
            EXPECT_EQ(references::native_records_absent("Strings").error().text(),
                      "Não foi possível consultar os registros da biblioteca. (" + xml + ")");
        });
    });
}

TEST(References, InvalidNamesExamineNothing) {
    for (const char* name : {"", ".", "..", "a/b", "a:b", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(references::native_records_absent(name).error().text(),
                  "Nome de biblioteca inválido.");
    }
}

TEST(References, ContentDir) {
    vantoria_test::private_root::run([] {
        fs::create_directories("/Volumes/Sound Drive/Libs/Strings");
        fs::create_directories("/Users/Shared/Strings");
        fs::create_directories("/Volumes/Both/Users/Shared/Strings");
        struct Case {
            std::string content_dir, expected;
        } cases[] = {
            {"/Users/Shared/Whatever/", "/Users/Shared/Whatever/"},
            {"Sound Drive:Libs:Strings:", "/Volumes/Sound Drive/Libs/Strings"},
            {"Macintosh HD:Users:Shared:Strings:", "/Users/Shared/Strings"},
            {"Both:Users:Shared:Strings::", "/Volumes/Both/Users/Shared/Strings"},
            {"Gone:Libs:Strings", "/Volumes/Gone/Libs/Strings"},
            {"V::a:", "/Volumes/V//a"},
            {"V:\xff", "/Volumes/V/\xef\xbf\xbd"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.content_dir);
            EXPECT_EQ(MUST(references::resolve_content_dir(c.content_dir)), c.expected);
        }
        for (const char* bad : {"Volume", "Volume:", "Volume:::", "", ":"})
            EXPECT_EQ(references::resolve_content_dir(bad).error().text(), "ContentDir inválido")
                << bad;
    });
}

TEST(References, RegisteredPath) {
    vantoria_test::private_root::run([] {
        const std::string list = references::system_property_list("Lib");
        // Without its folder the list is missing, and the failure names the folder.
        EXPECT_EQ(references::registered_path("Lib").error().text(),
                  vantoria_core::os_error_text(ENOENT) + " (/Library/Preferences)");

        register_system("Lib", "/Users/Shared/Lib/", hints("Lib"));
        auto posix = MUST(references::registered_path("Lib"));
        EXPECT_EQ(posix.folder, "/Users/Shared/Lib/");
        EXPECT_EQ(posix.content_dir, "/Users/Shared/Lib/");

        const std::string startup = vantoria_build::startup_volume;
        fs::create_directories("/Users/Shared/Lib");
        register_system("Lib", startup + ":Users:Shared:Lib:", hints("Lib"));
        auto root_form = MUST(references::registered_path("Lib"));
        EXPECT_EQ(root_form.folder, "/Users/Shared/Lib");
        EXPECT_EQ(root_form.content_dir, startup + ":Users:Shared:Lib:");

        struct Case {
            std::string content, error;
        } cases[] = {
            {"<plist version=\"1.0\"><array/></plist>", "ContentDir ausente"},
            {"<plist version=\"1.0\"><dict><key>HU</key><string>A</string></dict></plist>",
             "ContentDir ausente"},
            {"<plist version=\"1.0\"><dict><key>ContentDir</key><integer>1</integer></dict>"
             "</plist>",
             "ContentDir ausente"},
            {"<plist version=\"1.0\"><dict><key>ContentDir</key><string>Lib:</string></dict>"
             "</plist>",
             "ContentDir inválido"},
            {std::string(1'048'577, ' '), "Arquivo especial ou maior que o limite."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.error);
            vantoria_test::write_file(list, c.content);
            EXPECT_EQ(references::registered_path("Lib").error().text(), c.error);
        }
        vantoria_test::write_file(list, "not a list");
        EXPECT_FALSE(references::registered_path("Lib"));
    });
}

TEST(References, FindRebuildsTheRecordFromTheSystemRecords) {
    vantoria_test::private_root::run([] {
        EXPECT_EQ(library_of(), "nothing");  // no Service Center folder at all
        const std::string startup = vantoria_build::startup_volume;
        register_system("My Lib", startup + ":Users:Shared:Lib:", hints("My Lib"));
        auto record = references::find("Lib");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name, "My Lib");
        EXPECT_EQ(record->hu, "ABC");
        EXPECT_EQ(record->jdx, "xyz");
        EXPECT_EQ(record->xml, hints("My Lib"));
        EXPECT_EQ(record->contentVersion, "1.0.0");
        // Neither form exists: the volume form stands, and still bears the name.
        EXPECT_EQ(record->library, "/Volumes/" + startup + "/Users/Shared/Lib");
        EXPECT_EQ(record->hfs, startup + ":Users:Shared:Lib:");
        EXPECT_TRUE(record->validate());

        register_system("My Lib", "/Users/Shared/Lib",
                        hints("My Lib", "    <ContentVersion>2.1</ContentVersion>\n"));
        record = references::find("Lib");
        ASSERT_TRUE(record);
        EXPECT_EQ(record->contentVersion, "2.1");
        EXPECT_EQ(record->hfs, "/Users/Shared/Lib");
        EXPECT_EQ(references::find("lib"), std::nullopt);
        EXPECT_EQ(references::find("Shared"), std::nullopt);
    });
}

TEST(References, FindSkipsWhatDoesNotHoldTogether) {
    const std::string xml = references::service_center_xml("Lib");
    struct Case {
        const char* what;
        std::function<void()> spoil;
    } cases[] = {
        {"extension in capitals", [&] { fs::rename(xml, xml.substr(0, xml.size() - 3) + "XML"); }},
        {"stem differs from the Name",
         [&] { fs::rename(xml, references::service_center_xml("Other")); }},
        {"hints do not parse", [&] { vantoria_test::write_file(xml, "<ProductHints>"); }},
        {"not UTF-8", [&] { vantoria_test::write_file(xml, hints("Lib", "<!-- \xff -->\n")); }},
        {"the XML is a link",
         [&] {
             fs::rename(xml, "/Library/Lib.xml");
             fs::create_symlink("/Library/Lib.xml", xml);
         }},
        {"property list missing", [] { fs::remove(references::system_property_list("Lib")); }},
        {"property list without ContentDir",
         [] { vantoria_test::write_file(references::system_property_list("Lib"), "<plist/>"); }},
        {"folder named otherwise",
         [] {
             MUST(vantoria_desktop::platform::plist::system_tool().write_string(
                 references::system_property_list("Lib"), "ContentDir", "/Users/Shared/Other"));
         }},
        {"library path too long",
         [] {
             MUST(vantoria_desktop::platform::plist::system_tool().write_string(
                 references::system_property_list("Lib"), "ContentDir",
                 "/" + std::string(32'760, 'a') + "/Lib"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantoria_test::private_root::run([&] {
            register_system("Lib", "/Users/Shared/Lib", hints("Lib"));
            c.spoil();
            EXPECT_EQ(library_of(), "nothing");
            // A good registration listed alongside is still found.
            register_system("Good", "/Volumes/Disk/Lib", hints("Good"));
            EXPECT_EQ(library_of(), "/Volumes/Disk/Lib");
        });
    }
}

TEST(References, FindTakesTheFirstInFileSystemOrder) {
    vantoria_test::private_root::run([] {
        register_system("One", "/Users/Shared/A/Lib", hints("One"));
        register_system("Two", "/Users/Shared/B/Lib", hints("Two"));
        auto names = vantoria_privileged::kontakt::entry_names(references::service_center);
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), 2u);
        EXPECT_EQ(library_of(),
                  names->front() == "One.xml" ? "/Users/Shared/A/Lib" : "/Users/Shared/B/Lib");
    });
}

TEST(References, FindRecordedGoesByTheRecordedFolderThenByTheLibraryName) {
    vantoria_test::private_root::run([] {
        const std::string startup = vantoria_build::startup_volume;
        // A library relocated into a folder of another name, and gone from there since: its
        // list holds the HFS form, which reads back on the start-up volume's form.
        register_system("One", startup + ":Users:Shared:Moved:Renamed:", hints("One"));
        register_system("Two", "/Users/Shared/B/Two", hints("Two"));
        auto library_at = [](const std::string& name, const std::vector<std::string>& folders) {
            auto record = references::find_recorded(name, folders);
            return record ? record->name + " " + record->library : "nothing";
        };
        const std::string one = "One /Volumes/" + startup + "/Users/Shared/Moved/Renamed";
        EXPECT_EQ(library_at("", {"/Users/Shared/Moved/Renamed"}), one);
        EXPECT_EQ(library_at("Two", {"/Users/Shared/Elsewhere", "/Users/Shared/Moved/Renamed"}),
                  one);
        EXPECT_EQ(library_at("Two", {"/Users/Shared/Elsewhere"}), "Two /Users/Shared/B/Two");
        EXPECT_EQ(library_at("two", {}), "nothing");
        EXPECT_EQ(library_at("", {"/Users/Shared/Elsewhere"}), "nothing");
        // The folder's own name plays no part.
        EXPECT_EQ(library_at("", {"/Users/Shared/Other/Renamed"}), "nothing");
    });
}

}  // namespace
