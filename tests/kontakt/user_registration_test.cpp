/*
 * Checks what registering and unregistering one library does to the files under a private root:
 * the shared installed-products record, the user's own list with its UserRemoved number, and the
 * Kontakt 7 and 8 lists. Calls that should succeed run as an ordinary user, because register_user
 * refuses root. Most tests go through with_tester, which stages files as root, hands them over and
 * then runs the body as that user. The small readers near the top fetch the results back from
 * disk. A test that needs a damaged file at unregistering must register first and damage it
 * afterwards, since registering replaces damaged files.
 */
#include "desktop/src/kontakt/user_registration.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/random/random.hpp"
#include "privileged/platform/plist/plist.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace kontakt = vantoria_desktop::kontakt;
namespace plist = vantoria_desktop::platform::plist;
namespace private_root = vantoria_test::private_root;
using vantoria_core::registration::Metadata;

const std::string home = "/Users/tester";
const std::string products = kontakt::installed_products;
// Built from the strings above, which must stay first: globals of one source file are initialized
// in the order they are written.
const std::string record_file = products + "/My Lib.json";
const std::string user_list = home + "/Library/Preferences/com.native-instruments.My Lib.plist";

std::string kontakt_list(int version) {
    return home + "/Library/Preferences/com.native-instruments.Kontakt " + std::to_string(version) +
           ".plist";
}

// The name, HU and JDX stand both in the fields and in the XML and must agree, or register_user
// refuses the record. Nothing creates `folder` here; registering succeeds without it.
Metadata library(const std::string& folder = "/Users/Shared/My Lib") {
    return {.name = "My Lib",
            .hu = "ABC",
            .jdx = "xyz",
            .xml =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductHints>\n  <Product>\n"
                "    <Name>My Lib</Name>\n    <HU>ABC</HU>\n    <JDX>xyz</JDX>\n"
                "  </Product>\n</ProductHints>\n",
            .library = folder,
            .contentVersion = "1.2",
            .hfs = ""};
}

// Turns success and failure into one string, so a failed comparison prints the error's text.
std::string outcome(const vantoria_core::Result<void>& result) {
    return result ? "ok" : result.error().text();
}

plist::Document list_at(const std::string& path) {
    return MUST(plist::parse(vantoria_test::read_file(path)));
}

// An absent list gives nullopt, which equals neither 0 nor 1, so comparing with either number also
// proves that the list exists.
std::optional<int64_t> user_removed() {
    if (!fs::exists(user_list)) return std::nullopt;
    return list_at(user_list).entries["UserRemoved"].number;
}

// A folder not made yet counts as empty, so callers can check the size before anything was ever
// moved there.
std::vector<std::string> uninstalled() {
    const std::string folder = products + "/" + kontakt::uninstalled_folder;
    return fs::exists(folder) ? vantoria_test::list_folder(folder) : std::vector<std::string>{};
}

// A folder at `folder` (unless it lies on a volume that is not there), holding the NICNT of the
// library named `name`, or none.
void plant_library(const std::string& folder, const char* name) {
    if (folder.starts_with("/Volumes/")) return;
    fs::create_directories(folder);
    // A null name leaves the folder empty. The lengths 6 and 2 are passed to std::string because
    // the literals hold null bytes, where a plain conversion would stop.
    if (name)
        vantoria_test::write_file(folder + "/" + name + ".nicnt",
                                  std::string("\x2F\x00\x00\x00NI", 6) +
                                      "<ProductHints>\n  <Product>\n    <Name>" + name +
                                      "</Name>\n    <HU>ABC</HU>\n    <JDX>xyz</JDX>\n  "
                                      "</Product>\n</ProductHints>" +
                                      std::string("\x00\xFF", 2));
}

// Gives the tester everything below `path`.
void own(const std::string& path) {
    // The recursive iterator does not yield its starting folder, so that one is changed
    // separately. lchown below changes a link itself and not its target.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    for (const auto& entry : fs::recursive_directory_iterator(path))
        ::lchown(entry.path().c_str(), 65534, 65534);
}

// Runs `prepare` as root in a fresh private root, then `body` as the tester.
void with_tester(const std::function<void()>& prepare, const std::function<void()>& body) {
    private_root::run([&] {
        auto user = private_root::make_user(home);
        fs::create_directories(products);
        fs::create_directories(home + "/Library/Preferences");
        // Runs after the folders exist and before the change of owner, so it can plant files in
        // them or change their mode, and what it plants there ends up belonging to the tester.
        prepare();
        own("/Users/Shared/Native Instruments");
        own(home);
        private_root::run_as(user, body);
    });
}

}  // namespace

TEST(UserRegistration, RefusesRootAndWritesNothing) {
    private_root::run([] {
        EXPECT_EQ(outcome(kontakt::register_user(library(), home)),
                  "Preferências de usuário não podem ser gravadas como root.");
        EXPECT_FALSE(fs::exists(home));
        EXPECT_FALSE(fs::exists("/Users/Shared/Native Instruments"));
    });
}

TEST(UserRegistration, RegisterThenUnregister) {
    // Does without with_tester: this test makes neither the products folder nor
    // Library/Preferences before calling register_user.
    private_root::run([] {
        auto user = private_root::make_user(home);
        private_root::run_as(user, [] {
            ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
            EXPECT_EQ(user_removed(), 0);
            EXPECT_EQ(vantoria_test::read_file(record_file),
                      "{\"ContentDir\":\"/Users/Shared/My Lib\",\"ContentVersion\":\"1.2\"}\n\n");
            for (int version : {7, 8}) {
                SCOPED_TRACE(version);
                auto list = list_at(kontakt_list(version));
                // Seven entries rules out extra keys. The two versions differ in one checked key:
                // 7 has k2PMiniView and no defaultView, 8 the reverse.
                EXPECT_EQ(list.entries.size(), 7u);
                EXPECT_EQ(list.entries["showBrowser"].number, 1);
                EXPECT_EQ(list.entries["showInfoBar"].number, 0);
                EXPECT_EQ(list.entries["keyboardVisible"].number, 1);
                EXPECT_EQ(list.entries.count(version == 7 ? "k2PMiniView" : "defaultView"), 1u);
                EXPECT_EQ(list.entries.count(version == 7 ? "defaultView" : "k2PMiniView"), 0u);
            }

            // Kept from before the move, to show below that the record is set aside byte for byte.
            const std::string bytes = vantoria_test::read_file(record_file);
            ASSERT_EQ(outcome(kontakt::unregister_user(library(), home)), "ok");
            EXPECT_EQ(user_removed(), 1);
            EXPECT_FALSE(fs::exists(record_file));
            auto moved = uninstalled();
            ASSERT_EQ(moved.size(), 1u);
            EXPECT_TRUE(moved[0].starts_with("My Lib-") && moved[0].ends_with(".json"));
            // "My Lib-" takes characters 0 to 6, so the UUID starts at 7 and its 36 characters end
            // just before ".json".
            EXPECT_TRUE(vantoria_core::random::is_uuid(moved[0].substr(7, 36)));
            // The folder's name is spelled out here, while uninstalled() takes it from the
            // constant; changing the constant alone makes this read fail.
            EXPECT_EQ(vantoria_test::read_file(products + "/.rx-uninstalled/" + moved[0]), bytes);

            // A second round turns UserRemoved from 1 back to 0 and then adds a second file, so
            // the first record set aside is not overwritten.
            ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
            EXPECT_EQ(user_removed(), 0);
            ASSERT_EQ(outcome(kontakt::unregister_user(library(), home)), "ok");
            EXPECT_EQ(uninstalled().size(), 2u);

            // With no installed-products record left, only the user's list changes.
            ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
            fs::remove(record_file);
            ASSERT_EQ(outcome(kontakt::unregister_user(library(), home)), "ok");
            EXPECT_EQ(user_removed(), 1);
            EXPECT_EQ(uninstalled().size(), 2u);
        });
    });
}

// ContentDir is replaced, ContentVersion added, and Alpha and Zeta keep their values. The record
// is written compactly with its keys sorted, which is why Alpha comes first although Zeta did in
// the input.
TEST(UserRegistration, KeepsTheOtherKeysOfTheInstalledProductsRecord) {
    with_tester(
        [] {
            vantoria_test::write_file(
                record_file, "{\"Zeta\": 7, \"ContentDir\": \"/elsewhere\", \"Alpha\": \"a\"}");
        },
        [] {
            ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
            EXPECT_EQ(vantoria_test::read_file(record_file),
                      "{\"Alpha\":\"a\",\"ContentDir\":\"/Users/Shared/My Lib\","
                      "\"ContentVersion\":\"1.2\",\"Zeta\":7}\n\n");
        });
}

TEST(UserRegistration, RegisterRefusals) {
    auto record_holding = [](std::string content) {
        // Captures the content by copy, because the returned function runs later, after
        // record_holding has ended.
        return [content] { vantoria_test::write_file(record_file, content); };
    };
    // Only the last row overrides `record`. The oversized one holds 8,388,609 bytes, one more than
    // 8 × 1024 × 1024. Mode 0555 stops the tester from adding files to the products folder, though
    // root, who sets it, would not be held back.
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string error;
        Metadata record = library();
    } cases[] = {
        {"record over the limit", record_holding(std::string(8'388'609, ' ')),
         "Arquivo especial ou maior que o limite."},
        {"record is a link",
         [] {
             // The link's target is valid JSON, so the refusal comes from the link and not from
             // the content.
             vantoria_test::write_file(products + "/other.json", "{}");
             fs::create_symlink(products + "/other.json", record_file);
         },
         "Destino contém link ou arquivo especial."},
        // A support code names the file it concerns.
        {"record cannot be written", [] { ::chmod(products.c_str(), 0555); },
         "VT-D1-116-001-001 (" + record_file + ")"},
        {"Kontakt 7 list is a folder", [] { fs::create_directories(kontakt_list(7)); },
         "VT-D1-114-000-001 (" + kontakt_list(7) + ")"},
        {"record disagrees with its hints", [] {}, "Metadados inconsistentes com o NICNT",
         [] {
             auto record = library();
             // The XML still says "xyz": a difference in case alone is enough for the refusal.
             record.jdx = "XYZ";
             return record;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        with_tester(c.prepare, [&] {
            EXPECT_EQ(outcome(kontakt::register_user(c.record, home)), c.error);
            // Kontakt 8's list must be absent after every refusal, including the one over Kontakt
            // 7's list, so a version that wrote 8 before meeting the problem would fail here.
            EXPECT_FALSE(fs::exists(kontakt_list(8)));
        });
    }
}

// Files set aside beside `path`, with their bytes.
std::vector<std::string> set_aside_beside(const std::string& path) {
    std::vector<std::string> kept;
    // For record_file the prefix is "My Lib.json.damaged-"; whatever follows it is left open, and
    // files are recognized by their bytes.
    const std::string prefix = fs::path(path).filename().string() + ".damaged-";
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
        if (entry.path().filename().string().starts_with(prefix))
            kept.push_back(vantoria_test::read_file(entry.path()));
    return kept;
}

TEST(UserRegistration, RegisteringSetsADamagedRecordOrListAsideAndWritesItAfresh) {
    // The rows are valid JSON that is not an object, JSON cut short, and a property list of ten
    // bytes that ends right after its first two bytes of data.
    struct Case {
        std::string path, content;
    } cases[] = {
        {record_file, "[1]"},
        {record_file, "{\"ContentDir\":"},
        {user_list, std::string("bplist00\x01\x02", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        with_tester([&] { vantoria_test::write_file(c.path, c.content); },
                    [&] {
                        EXPECT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
                        // One comparison proves both that a single copy was set aside and that its
                        // bytes are unchanged.
                        EXPECT_EQ(set_aside_beside(c.path), std::vector<std::string>{c.content});
                        EXPECT_EQ(vantoria_test::read_file(record_file),
                                  "{\"ContentDir\":\"/Users/Shared/My Lib\",\"ContentVersion\":"
                                  "\"1.2\"}\n\n");
                        EXPECT_EQ(user_removed(), 0);
                    });
    }
}

// A record is the library's by the library it names: one naming a folder that is gone, or that
// holds no library or another library now, is left over from this installation.
TEST(UserRegistration, UnregisteringMovesARecordOfAFolderNoLongerHoldingTheLibraryAside) {
    const struct {
        const char* folder;
        const char* holding;  // the library whose NICNT the folder holds, if any
    } stale[] = {
        {"/Volumes/Gone/My Lib", nullptr},
        {"/Users/Shared/Vazia", nullptr},
        {"/Users/Shared/Outra", "Other Lib"},
    };
    for (const auto& c : stale) {
        SCOPED_TRACE(c.folder);
        with_tester([&] { plant_library(c.folder, c.holding); },
                    [&] {
                        // Registers with the stale folder so that the record names it; the
                        // unregistering below uses the default folder. The record is moved
                        // although the two differ.
                        ASSERT_EQ(outcome(kontakt::register_user(library(c.folder), home)), "ok");
                        EXPECT_EQ(outcome(kontakt::unregister_user(library(), home)), "ok");
                        EXPECT_FALSE(fs::exists(record_file));
                        EXPECT_EQ(uninstalled().size(), 1u);
                        EXPECT_EQ(user_removed(), 1);
                    });
    }
}

// Unregistering refuses where registering would replace: the record stays as it was, nothing is
// set aside and UserRemoved stays 0. A ContentDir that is not a string counts as another
// installation, while an array or broken JSON is reported as invalid, with the file's path.
TEST(UserRegistration, UnregisterLeavesAnotherInstallationAndADamagedRecordAlone) {
    const std::string invalid = "Cadastro inválido (" + record_file + ")";
    const std::string copy = "/Users/Shared/Copia/My Lib";
    struct Case {
        std::string content, error;
    } cases[] = {
        // Another folder that holds the library.
        {"{\"ContentDir\":\"" + copy + "\"}",
         "O cadastro aponta para outra instalação. Foi preservado."},
        {"{\"ContentDir\":1}", "O cadastro aponta para outra instalação. Foi preservado."},
        {"[\"/Users/Shared/My Lib\"]", invalid},
        {"{\"ContentDir\"", invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The copy must really hold the library. Without its NICNT the first row's record would
        // count as a leftover and be moved aside, as in the test above.
        with_tester([&] { plant_library(copy, "My Lib"); },
                    [&] {
                        ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
                        // Written after registering, which would otherwise have put its own
                        // ContentDir in or set the damaged record aside.
                        vantoria_test::write_file(record_file, c.content);
                        EXPECT_EQ(outcome(kontakt::unregister_user(library(), home)), c.error);
                        EXPECT_EQ(user_removed(), 0);
                        EXPECT_EQ(vantoria_test::read_file(record_file), c.content);
                        EXPECT_TRUE(uninstalled().empty());
                    });
    }
}

TEST(UserRegistration, ADamagedListOfTheUserIsNamedBeforeUnregisteringChangesAnything) {
    const std::string damaged("bplist00\x01\x02", 10);
    with_tester([] {},
                [&] {
                    ASSERT_EQ(outcome(kontakt::register_user(library(), home)), "ok");
                    vantoria_test::write_file(user_list, damaged);
                    const std::string error =
                        outcome(kontakt::check_unregister_user(library(), home));
                    // The prefix and the path are fixed, while the digits between them may vary.
                    EXPECT_TRUE(error.starts_with("VT-D1-113-")) << error;
                    EXPECT_TRUE(error.ends_with("(" + user_list + ")")) << error;
                    EXPECT_NE(outcome(kontakt::unregister_user(library(), home)), "ok");
                    EXPECT_EQ(vantoria_test::read_file(user_list), damaged);
                    // The record is still in place, so the list has to be read before the record
                    // is moved; the other order would leave the library half unregistered.
                    EXPECT_TRUE(fs::exists(record_file));
                });
}
