#include "desktop/src/references/references.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace references = vantoria_desktop::references;
namespace fs = std::filesystem;

void put(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    vantoria_test::write_file(path, "x");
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
        vantoria_test::private_root::run_as(user, [] {
            EXPECT_EQ(references::native_records_absent("Strings").error(),
                      "Não foi possível consultar os registros da biblioteca.");
        });
    });
}

TEST(References, InvalidNamesExamineNothing) {
    for (const char* name : {"", ".", "..", "a/b", "a:b", "a\\b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(references::native_records_absent(name).error(), "Nome de biblioteca inválido.");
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
            EXPECT_EQ(references::resolve_content_dir(bad).error(), "ContentDir inválido") << bad;
    });
}

}  // namespace
