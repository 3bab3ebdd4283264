/*
 * Checks how a registered library is found from the name of its folder. A property list in
 * /Library/Preferences leads to the folder, which must be free of links and hold an Instruments
 * folder and exactly one NICNT whose name, HU and JDX agree with the list. The helpers build a
 * valid library and registration, and most cases then spoil one detail. Because the paths are
 * absolute system paths, these cases run inside a private root; the last test reads a NICNT
 * directly from a temporary folder.
 */
#include "desktop/src/kontakt/discover.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "privileged/kontakt/listing.hpp"
#include "privileged/platform/plist/plist.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vantoria_desktop::kontakt::discover_in;
using vantoria_desktop::kontakt::discover_registered;

// An HFS path that starts with this volume name is taken from "/", so startup:Users:Shared:Lib: is
// /Users/Shared/Lib. Another volume name leads below /Volumes.
const std::string startup = vantoria_build::startup_volume;

// Makes the bytes of a NICNT: product hints in XML with binary bytes on both sides, so a reader
// has to find the XML inside the file.
std::string nicnt(const std::string& name = "Lib", const std::string& hu = "ABC",
                  const std::string& jdx = "xyz") {
    // The length is given because these bytes contain NULs, at which a plain C string would end.
    return std::string("\x2F\x00\x00\x00NI", 6) + "<ProductHints>\n  <Product>\n    <Name>" + name +
           "</Name>\n    <HU>" + hu + "</HU>\n    <JDX>" + jdx +
           "</JDX>\n  </Product>\n</ProductHints>" + std::string("\x00\xFF", 2);
}

// A library folder as Kontakt would find it: an Instruments folder and one NICNT at the top.
void make_library(const std::string& folder, const std::string& name = "Lib") {
    fs::create_directories(folder + "/Instruments");
    // The file is called Lib.nicnt whatever `name` is; the name goes into the hints alone. Two
    // libraries can therefore differ in name while their folders look alike.
    vantoria_test::write_file(folder + "/Lib.nicnt", nicnt(name));
}

// For "Lib" this gives com.native-instruments.Lib.plist. The part in the middle is the product
// name that has to equal the name in the NICNT.
std::string list_path(const std::string& product) {
    return "/Library/Preferences/com.native-instruments." + product + ".plist";
}

// A system property list of Native Instruments for `product`, as the writer leaves it.
void register_list(const std::string& product, const std::string& content_dir,
                   const std::string& hu = "ABC", const std::string& jdx = "xyz") {
    // The list is written with the program's own property list tool, so the tests read the format
    // the tool produces.
    auto& tool = vantoria_desktop::platform::plist::system_tool();
    const std::string path = list_path(product);
    fs::create_directories("/Library/Preferences");
    MUST(tool.write_string(path, "ContentDir", content_dir));
    // An empty code leaves the key out instead of writing an empty value, which is how the case of
    // a missing JDX is made.
    if (!hu.empty()) MUST(tool.write_string(path, "HU", hu));
    if (!jdx.empty()) MUST(tool.write_string(path, "JDX", jdx));
}

// Turns "not found" into a plain word, so that each case can compare two strings.
std::string found(const std::string& name = "Lib") {
    return discover_registered(name).value_or("nothing");
}

struct Case {
    const char* what;
    std::function<void()> setup;
    std::string expected;
    // The folder name to look for, not the product name. For "a:b", "a\b" and the empty name the
    // registration itself is in order, so the refusal comes from the name.
    std::string wanted = "Lib";
};

void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets an empty root of its own, so a registration left by one case cannot be
        // found by the next.
        vantoria_test::private_root::run([&] {
            // The setup writes to /Library and /Users, so it has to run inside the private root as
            // well.
            c.setup();
            EXPECT_EQ(found(c.wanted), c.expected);
        });
    }
}

}  // namespace

TEST(Discover, FollowsContentDirToTheLibraryAndChecksItIsReal) {
    const std::string lib = "/Users/Shared/Lib";
    // A POSIX path comes back as it was written, even with its trailing slash. An HFS path counts
    // only with a trailing colon and more than one piece: "Lib:" alone is refused.
    run_cases({
        {"posix", [&] { make_library(lib), register_list("Lib", lib); }, lib},
        {"posix with a trailing slash", [&] { make_library(lib), register_list("Lib", lib + "/"); },
         lib + "/"},
        {"hfs on the start-up volume",
         [&] { make_library(lib), register_list("Lib", startup + ":Users:Shared:Lib:"); }, lib},
        {"hfs on another volume",
         [] {
             make_library("/Volumes/Samples/K/Lib");
             register_list("Lib", "Samples:K:Lib:");
         },
         "/Volumes/Samples/K/Lib"},
        {"the start-up volume under /Volumes is a link",
         [&] {
             make_library(lib);
             // On this layout a path through /Volumes would cross a link and be refused. The
             // library is still found, because the start-up volume is mapped straight to "/".
             fs::create_directory_symlink("/", "/Volumes/" + startup);
             register_list("Lib", startup + ":Users:Shared:Lib:");
         },
         lib},
        {"hfs without its trailing colon",
         [&] { make_library(lib), register_list("Lib", startup + ":Users:Shared:Lib"); },
         "nothing"},
        {"hfs of one piece", [&] { make_library(lib), register_list("Lib", "Lib:"); }, "nothing"},
        {"empty ContentDir", [&] { make_library(lib), register_list("Lib", ""); }, "nothing"},
        {"folder name differs in case",
         [] { make_library("/Users/Shared/lib"), register_list("Lib", "/Users/Shared/lib"); },
         "nothing"},
        {"a link in the folder chain",
         [] {
             // The library is complete and its folder bears the right name; the link further up in
             // the registered path is enough to refuse it.
             make_library("/Users/Shared/Real/Lib");
             fs::create_directory_symlink("/Users/Shared/Real", "/Users/Shared/Linked");
             register_list("Lib", "/Users/Shared/Linked/Lib");
         },
         "nothing"},
        {"the library folder is a link",
         [&] {
             make_library("/Users/Shared/Real/Lib");
             fs::create_directory_symlink("/Users/Shared/Real/Lib", lib);
             register_list("Lib", lib);
         },
         "nothing"},
        {"no Instruments folder",
         [&] {
             make_library(lib);
             // remove deletes an empty folder only, and make_library leaves Instruments empty.
             fs::remove(lib + "/Instruments");
             register_list("Lib", lib);
         },
         "nothing"},
        {"Instruments is a link",
         [&] {
             make_library(lib);
             fs::remove(lib + "/Instruments");
             // The link leads to a real folder, so a check that followed links would accept it.
             fs::create_directories("/Users/Shared/Elsewhere");
             fs::create_directory_symlink("/Users/Shared/Elsewhere", lib + "/Instruments");
             register_list("Lib", lib);
         },
         "nothing"},
        {"NICNT only in a subfolder",
         [&] {
             make_library(lib);
             // The NICNT still exists, but one level too deep: the search does not go below the
             // top folder.
             fs::rename(lib + "/Lib.nicnt", lib + "/Instruments/Lib.nicnt");
             register_list("Lib", lib);
         },
         "nothing"},
        {"two NICNT files",
         [&] {
             make_library(lib);
             // The copy has the same content, but two candidates are refused even when they agree.
             // Its capital extension also shows that case does not hide a second file.
             vantoria_test::write_file(lib + "/Copy.NICNT", nicnt());
             register_list("Lib", lib);
         },
         "nothing"},
        {"NICNT in capitals",
         [&] {
             make_library(lib);
             // Neither the case of the extension nor the file's own name matters, as long as it is
             // the one NICNT.
             fs::rename(lib + "/Lib.nicnt", lib + "/LIB.NICNT");
             register_list("Lib", lib);
         },
         lib},
        {"NICNT is a link",
         [&] {
             make_library(lib);
             // The same valid file is moved out and linked back, so the link is the only thing
             // wrong.
             fs::rename(lib + "/Lib.nicnt", "/Users/Shared/Lib.nicnt");
             fs::create_symlink("/Users/Shared/Lib.nicnt", lib + "/Lib.nicnt");
             register_list("Lib", lib);
         },
         "nothing"},
        {"NICNT without hints",
         [&] {
             make_library(lib);
             vantoria_test::write_file(lib + "/Lib.nicnt", "binary only");
             register_list("Lib", lib);
         },
         "nothing"},
        {"HU differs", [&] { make_library(lib), register_list("Lib", lib, "ABD"); }, "nothing"},
        {"JDX differs", [&] { make_library(lib), register_list("Lib", lib, "ABC", "xyZ"); },
         "nothing"},
        {"JDX missing", [&] { make_library(lib), register_list("Lib", lib, "ABC", ""); },
         "nothing"},
        {"product name differs from the NICNT",
         [&] { make_library(lib), register_list("Other", lib); }, "nothing"},
    });
}

TEST(Discover, OnlyNativeInstrumentsListsThatReadAsDictionaries) {
    const std::string lib = "/Users/Shared/Lib";
    // Returns a setup that registers a valid library, renames its list to `file_name` and, if
    // `content` is not empty, overwrites it. With empty content the valid list stays, so the case
    // tests the file name alone.
    auto with = [&](const std::string& file_name, const std::string& content) {
        return [=] {
            make_library(lib);
            register_list("Lib", lib);
            // When `file_name` is the list's own name, this renames the file to itself and changes
            // nothing.
            fs::rename(list_path("Lib"), "/Library/Preferences/" + file_name);
            if (!content.empty())
                vantoria_test::write_file("/Library/Preferences/" + file_name, content);
        };
    };
    // Holds the same three entries that register_list writes. The size case appends a comment of
    // 1048576 spaces to it, which keeps the XML well formed and makes size the only fault.
    const std::string xml_list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>ContentDir</key><string>/Users/Shared/Lib</string><key>HU</key><string>ABC</string>"
        "<key>JDX</key><string>xyz</string></dict></plist>\n";
    // The name com.native-instruments.plist has both the prefix and the suffix, but they overlap
    // on one dot and leave no product name between them.
    run_cases({
        {"an XML list", with("com.native-instruments.Lib.plist", xml_list), lib},
        {"another maker", with("com.other.Lib.plist", ""), "nothing"},
        {"wrong suffix", with("com.native-instruments.Lib.plist.bak", ""), "nothing"},
        {"prefix and suffix share their dot", with("com.native-instruments.plist", ""), "nothing"},
        {"a top-level array",
         with("com.native-instruments.Lib.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
         "nothing"},
        {"not a property list", with("com.native-instruments.Lib.plist", "garbage"), "nothing"},
        {"over the size limit",
         with("com.native-instruments.Lib.plist",
              xml_list + "<!--" + std::string(1'048'576, ' ') + "-->"),
         "nothing"},
        {"ContentDir not a string",
         with("com.native-instruments.Lib.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ContentDir</key>"
              "<integer>1</integer></dict></plist>"),
         "nothing"},
        {"the list is a link",
         [&] {
             make_library(lib);
             register_list("Lib", lib);
             // The valid list moves out of the folder and is linked back under its old name, so
             // its content cannot be the reason for the refusal.
             fs::rename(list_path("Lib"), "/Library/list.plist");
             fs::create_symlink("/Library/list.plist", list_path("Lib"));
         },
         "nothing"},
        {"a name that could never be a folder",
         [&] { make_library("/Users/Shared/a:b"), register_list("Lib", "/Users/Shared/a:b"); },
         "nothing", "a:b"},
        {"a name with a backslash",
         [&] { make_library("/Users/Shared/a\\b"), register_list("Lib", "/Users/Shared/a\\b"); },
         "nothing", "a\\b"},
        {"an empty name", [&] { make_library(lib), register_list("Lib", lib); }, "nothing", ""},
    });
}

TEST(Discover, FileSystemOrderDecides) {
    vantoria_test::private_root::run([] {
        // Two genuine registrations of libraries whose folders bear the same name.
        make_library("/Users/Shared/A/Lib", "One");
        make_library("/Users/Shared/B/Lib", "Two");
        register_list("One", "/Users/Shared/A/Lib");
        register_list("Two", "/Users/Shared/B/Lib");
        // The order of a folder's entries is up to the file system. The test asks for it and works
        // out the expected winner, instead of assuming that One comes first.
        auto names = vantoria_privileged::kontakt::entry_names("/Library/Preferences");
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), 2u);
        const bool one_first = names->front() == "com.native-instruments.One.plist";
        EXPECT_EQ(found(), one_first ? "/Users/Shared/A/Lib" : "/Users/Shared/B/Lib");
    });
}

TEST(Discover, ANameThatIsNotUtf8EndsTheScan) {
    vantoria_test::private_root::run([] {
        make_library("/Users/Shared/Lib");
        register_list("Lib", "/Users/Shared/Lib");
        vantoria_test::write_file("/Library/Preferences/\xff.plist", "");
        auto names = vantoria_privileged::kontakt::entry_names("/Library/Preferences");
        ASSERT_TRUE(names);
        ASSERT_EQ(names->size(), 2u);
        // If the unreadable name comes first, the scan ends before it reaches the library's list.
        // If it comes second, the library has already been found.
        const bool invalid_first = names->front() == "\xff.plist";
        EXPECT_EQ(found(), invalid_first ? "nothing" : "/Users/Shared/Lib");
    });
}

TEST(Discover, ReadsTheOneNicntAtTheTop) {
    vantoria_test::TempDir dir;
    make_library(dir.path());
    auto hints = discover_in(dir.path());
    ASSERT_TRUE(hints);
    EXPECT_EQ(hints->name, "Lib");
    EXPECT_EQ(hints->hu, "ABC");
    EXPECT_EQ(hints->jdx, "xyz");
    EXPECT_FALSE(discover_in(dir / "missing"));
    // Only the name changes, to CON, which Windows reserves for a device. That is enough for the
    // hints to be refused.
    vantoria_test::write_file(dir / "Lib.nicnt", nicnt("CON"));
    EXPECT_FALSE(discover_in(dir.path()));
}
