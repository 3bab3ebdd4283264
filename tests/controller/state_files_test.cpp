// The account folder and the state files in it, with real local accounts signed in at the
// development service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "build_settings.hpp"
#include "tests/controller/account_fixture.hpp"
#include "tests/support/private_root/private_root.hpp"

using namespace vantoria_desktop;
using vantoria_test::AppFixture;
using vantoria_test::Json;

namespace {

// Turns a result into text, so one comparison covers both success and failure: an error becomes
// "error: " and its text, a value its dump. A type with no branch of its own must convert to
// std::string.
template <class T>
std::string outcome(const vantoria_core::Result<T>& result) {
    if (!result) return "error: " + result.error().text();
    if constexpr (std::is_same_v<T, void>)
        return "ok";
    else if constexpr (std::is_same_v<T, Json>)
        return result->dump();
    else if constexpr (std::is_same_v<T, std::vector<uint32_t>>)
        return controller::id_array(*result).dump();
    else
        return *result;
}

}  // namespace

TEST(ProductIds, OnlyWholeNumbersWithoutSignBelowTwoToTheThirtyTwoCount) {
    Json list = Json::parse(R"([3,"4",5.0,-1,4294967296,3,0,4294967295,1e2,null,{},[7],true])");
    // Kept are 3, the second 3, 0 and 4294967295, in list order. The text, the negative and the
    // values that are no numbers go, and so do 5.0 and 1e2, which parse as floating-point numbers,
    // and 4294967296, one above the uint32_t range.
    EXPECT_EQ(controller::ids(list), (std::vector<uint32_t>{3, 3, 0, 4294967295u}));
    EXPECT_TRUE(controller::ids(Json::parse(R"({"a":1})")).empty());
    EXPECT_TRUE(controller::ids(Json()).empty());
    struct Case {
        const char* text;
        uint32_t id;
    } cases[] = {
        {"3", 3},          {"3.0", 0}, {"-3", 0},  {"\"3\"", 0}, {"4294967295", 4294967295u},
        {"4294967296", 0}, {"3e0", 0}, {"null", 0}};
    // product_id() answers 0 for whatever is not an id, so a caller cannot tell that 0 from a real
    // id 0. ids() above does keep a real 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(controller::product_id(Json::parse(c.text)), c.id);
    }
}

TEST(StateFiles, NobodySignedInReadsAndWritesNothing) {
    AppFixture f;
    auto& app = *f.app;
    const std::string first = "error: Faça login primeiro.";
    EXPECT_EQ(outcome(app.account_root().folder()), first);
    EXPECT_EQ(outcome(app.account_root().locations()), first);
    EXPECT_EQ(outcome(app.account_root().remember(1, "/Users/Shared/Lib")), first);
    EXPECT_EQ(outcome(app.account_root().installed_path(1)), first);
    EXPECT_EQ(outcome(app.account_root().pending()), first);
    EXPECT_EQ(outcome(app.account_root().set_pending(1, true)), first);
    EXPECT_EQ(outcome(app.forget_installation(1)), first);
    // unfinished() returns a plain truth value and cannot pass on the login error, so when the
    // records cannot be reached it answers true.
    EXPECT_TRUE(app.account_root().unfinished(1));
    // The client's own files only: the device key is in the keychain, nothing per account.
    EXPECT_EQ(vantoria_test::list_folder(f.root), std::vector<std::string>{});
}

TEST(StateFiles, TheAccountIdMustReadAsAUuidAndNamesTheFolderAsGiven) {
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {
        {"abc", false},
        {"{6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E70}", true},
        {"urn:uuid:6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e71", true},
        {"6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e72", true},
        {"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7", false},
        {"{6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e73}", false},
        {"6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8eg4", false},
        {"../6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7", false},
    };
    Json extra = Json::array();
    // One user per case, with the id set in the seed, so that each id arrives through a login as
    // user0, user1 and so on.
    for (size_t i = 0; i < std::size(cases); ++i)
        extra.push_back({{"id", cases[i].id},
                         {"email", "user" + std::to_string(i) + "@example.com"},
                         {"password", "x"}});
    AppFixture f(vantoria_test::seed_with(extra));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        f.login("user" + std::to_string(i) + "@example.com", "x");
        ASSERT_EQ(f.app->accounts().signed_in, cases[i].id);
        auto folder = f.app->account_root().folder();
        // An accepted id becomes the folder name character for character, with braces, "urn:uuid:"
        // and upper case included. Braces are accepted around the form with hyphens but not around
        // the one without.
        if (cases[i].valid) {
            EXPECT_EQ(outcome(folder), f.root + "/" + cases[i].id);
            struct stat info;
            // Signing in does not create the folder, folder() does. lstat() does not follow links,
            // so a link in its place would fail the directory check.
            EXPECT_EQ(::lstat(folder->c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
        } else {
            EXPECT_EQ(outcome(folder), "error: Conta inválida");
        }
    }
}

TEST(StateFiles, AnAccountFolderBehindALinkIsRefused) {
    AppFixture f;
    f.login();
    vantoria_test::TempDir elsewhere;
    // The link has to be in place before the first account_root() call that needs the folder,
    // which would otherwise create a real one under that name.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), f.account_folder().c_str()), 0);
    EXPECT_EQ(outcome(f.app->account_root().locations()),
              "error: Pasta contém link ou redirecionamento.");
    EXPECT_TRUE(f.app->account_root().unfinished(5));
}

TEST(StateFiles, InstallationFoldersAreRecordedAndForgotten) {
    AppFixture f;
    f.login();
    auto& app = *f.app;
    EXPECT_EQ(outcome(app.account_root().locations()), "{}");
    EXPECT_EQ(outcome(app.account_root().installed_path(7)),
              "error: Local da instalação não registrado.");
    MUST(app.account_root().remember(7, "/Users/Shared/Lib"));
    EXPECT_EQ(f.read("installations.json"), R"({"7":"/Users/Shared/Lib"})");
    MUST(app.account_root().remember(12, "/Volumes/Ç/Lib"));
    MUST(app.account_root().remember(7, "/Users/Shared/Other"));
    // Recording 7 again replaces its path. The keys are text and sort as text, so "12" comes
    // before "7".
    EXPECT_EQ(f.read("installations.json"), R"({"12":"/Volumes/Ç/Lib","7":"/Users/Shared/Other"})");
    MUST(app.account_root().remember(7, std::nullopt));
    MUST(app.account_root().remember(99, std::nullopt));
    EXPECT_EQ(f.read("installations.json"), R"({"12":"/Volumes/Ç/Lib"})");
    struct stat info;
    ASSERT_EQ(::stat((f.account_folder() + "/installations.json").c_str(), &info), 0);
    // Only the owner may read or write the file. The mask drops the file type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Files set aside beside a state file, with their bytes; they are removed from the folder.
std::vector<std::string> take_set_aside(const std::string& folder, const std::string& name) {
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(name + ".damaged-")) {
            kept.push_back(vantoria_test::read_file(entry.path()));
            std::filesystem::remove(entry.path());
        }
    return kept;
}

TEST(StateFiles, ADamagedStateFileIsNamedAndSetAsideBesideItself) {
    AppFixture f;
    f.login();
    auto& app = *f.app;
    const std::string installations = f.account_folder() + "/installations.json";
    // Each row damages one file and names the call that has to notice it. "[]" is valid JSON of
    // the wrong kind and gets a different message from text that does not parse.
    struct Case {
        std::string file, content, message;
        std::function<vantoria_core::Result<void>()> reader;
    } cases[] = {
        {"installations.json", "[]", "Histórico inválido",
         [&]() -> vantoria_core::Result<void> { return app.account_root().remember(7, "/x"); }},
        {"installations.json", "{\"7\":", "Histórico local inválido.",
         [&]() -> vantoria_core::Result<void> {
             TRY(app.account_root().installed_path(7));
             return {};
         }},
        {"activation-pending.json", "[", "Histórico local inválido.",
         [&]() -> vantoria_core::Result<void> { return app.account_root().set_pending(1, true); }},
        {"installation-job-101.json", "not json", "Histórico local inválido.",
         [&]() -> vantoria_core::Result<void> {
             // pending() looks at the job records of owned products, and ana owns 101, so a
             // damaged record there surfaces through the pending list.
             TRY(app.account_root().pending());
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.content);
        f.write(c.file, c.content);
        EXPECT_EQ(outcome(c.reader()),
                  "error: " + c.message + " (" + f.account_folder() + "/" + c.file + ")");
        // Exactly one copy with the original bytes is expected, and taking it also clears it away.
        // The reader then runs again: installed_path(7) still fails because nothing is recorded,
        // which is why installations.json is exempt from having to succeed.
        EXPECT_EQ(take_set_aside(f.account_folder(), c.file), std::vector<std::string>{c.content});
        // The next run starts without it.
        EXPECT_TRUE(c.reader() || c.file == "installations.json");
    }
    EXPECT_EQ(outcome(app.account_root().locations()), "{}");
}

TEST(StateFiles, StateFilesAreReadWithinSixteenMebibytesAndNeverThroughLinks) {
    AppFixture f;
    f.login();
    const size_t limit = 16'777'216;
    std::string padded = R"({"7":"/x"})";
    // Trailing spaces are legal JSON, so the padding brings the file to exactly 16,777,216 bytes
    // without changing its value. The later write adds one byte and is refused.
    padded += std::string(limit - padded.size(), ' ');
    f.write("installations.json", padded);
    EXPECT_EQ(outcome(f.app->account_root().locations()), R"({"7":"/x"})");
    f.write("installations.json", padded + " ");
    EXPECT_EQ(outcome(f.app->account_root().locations()),
              "error: Arquivo especial ou maior que o limite.");

    const std::string file = f.account_folder() + "/installations.json";
    // An oversized file is refused but left in place, so there is still something to unlink here.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    vantoria_test::write_file(f.temp / "elsewhere.json", R"({"7":"/x"})");
    ASSERT_EQ(::symlink((f.temp / "elsewhere.json").c_str(), file.c_str()), 0);
    EXPECT_FALSE(f.app->account_root().locations());
    // A link that leads nowhere counts as no file.
    ASSERT_EQ(::unlink((f.temp / "elsewhere.json").c_str()), 0);
    EXPECT_EQ(outcome(f.app->account_root().locations()), "{}");
    EXPECT_EQ(outcome(controller::read_json(f.temp / "absent.json", Json::array())), "[]");
}

TEST(StateFiles, TheRecordedFolderMustExistWithoutLinksAndLieDeepEnough) {
    AppFixture f;
    f.login();
    auto& app = *f.app;
    const std::string library = f.temp / "Lib";
    ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(library.c_str(), (f.temp / "Link").c_str()), 0);
    // remember() stores these paths without judging them: all five calls succeed, and the checks
    // come when installed_path() looks the folder up.
    MUST(app.account_root().remember(1, library + "/"));
    MUST(app.account_root().remember(2, f.temp.path()));  // /tmp/vt-test-XXXXXX: three components
    MUST(app.account_root().remember(3, f.temp / "Link"));
    MUST(app.account_root().remember(4, f.temp / "Gone"));
    MUST(app.account_root().remember(5, f.temp / "Lib/../Lib"));
    // The path comes back normalised: the trailing slash is dropped here, and further down
    // "Lib/../Lib" comes back as the plain folder.
    EXPECT_EQ(outcome(app.account_root().installed_path(1)), library);
    EXPECT_EQ(outcome(app.account_root().installed_path(2)),
              "error: Local da instalação inválido.");
    EXPECT_EQ(outcome(app.account_root().installed_path(3)),
              "error: Escolha uma pasta real, sem links ou redirecionamentos.");
    EXPECT_EQ(outcome(app.account_root().installed_path(4)),
              "error: " + vantoria_core::os_error_text(ENOENT) + " (" + (f.temp / "Gone") + ")");
    EXPECT_EQ(outcome(app.account_root().installed_path(5)), library);
}

TEST(StateFiles, TheRecordedFolderMustNotLieInsideTheLocalLibrarySource) {
    AppFixture f;
    f.login();
    const std::string source = vantoria_build::source_root;
    vantoria_test::private_root::run([&] {
        // GTEST_SKIP() returns from the lambda it stands in, not from the test body. Nothing
        // follows run(), so no later check depends on the folders.
        if (!source.starts_with("/Volumes/")) GTEST_SKIP() << "source root outside /Volumes";
        // The second folder is a sibling whose name merely begins with the source's: for a source
        // "/Volumes/X" it is "/Volumes/XLib". It must be accepted, so a bare text prefix
        // comparison would not do.
        for (const std::string& folder : {source + "/Lib", source + "Lib", source})
            std::filesystem::create_directories(folder);
        MUST(f.app->account_root().remember(1, source + "/Lib"));
        MUST(f.app->account_root().remember(2, source + "Lib"));
        MUST(f.app->account_root().remember(3, source));
        EXPECT_EQ(outcome(f.app->account_root().installed_path(1)),
                  "error: Local da instalação inválido.");
        EXPECT_EQ(outcome(f.app->account_root().installed_path(2)), source + "Lib");
        EXPECT_EQ(outcome(f.app->account_root().installed_path(3)),
                  "error: Local da instalação inválido.");
    });
}

TEST(StateFiles, ThePendingListKeepsOnlyProductIds) {
    AppFixture f;
    f.login();
    auto& app = *f.app;
    EXPECT_EQ(outcome(app.account_root().pending()), "[]");
    f.write("activation-pending.json", R"([3,"4",5.0,-1,4294967296,3])");
    EXPECT_EQ(outcome(app.account_root().pending()), "[3,3]");
    // set_pending() adds to the list as filtered on reading, so the entries that are not ids are
    // gone from the file after this write: [3,3] becomes [3,3,8].
    MUST(app.account_root().set_pending(8, true));
    EXPECT_EQ(f.read("activation-pending.json"), "[3,3,8]");
    // Removing takes out both copies of 3, and adding 8 below while it is already there writes no
    // second one.
    MUST(app.account_root().set_pending(3, false));
    EXPECT_EQ(f.read("activation-pending.json"), "[8]");
    MUST(app.account_root().set_pending(8, true));
    EXPECT_EQ(f.read("activation-pending.json"), "[8]");
    // Valid JSON that is no list reads as an empty list, without the error that unparsable text
    // brings.
    f.write("activation-pending.json", R"({"3":true})");
    EXPECT_EQ(outcome(app.account_root().pending()), "[]");
}

TEST(StateFiles, ThePendingListFollowsTheJobRecordsOfOwnedProducts) {
    AppFixture f;  // ana owns 101 and 102
    f.login();
    auto& app = *f.app;
    const std::string target = f.temp / "Lib";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    Json record = {
        {"copied", false}, {"operation", "install"}, {"source", "/S"}, {"target", target}};

    // A live job record of an owned product puts it on the list, at the end.
    f.write("activation-pending.json", "[5]");
    f.write("installation-job-101.json", record.dump());
    // The answer is worked out from the stored list and the job records: 5 is stored, and 101
    // joins it because ana owns it and its record's target exists.
    EXPECT_EQ(outcome(app.account_root().pending()), "[5,101]");
    EXPECT_EQ(f.read("activation-pending.json"), "[5]");  // reading never writes
    // A product that is not owned is left as it is, job record or not.
    f.write("installation-job-5.json", Json{{"target", "/nowhere"}}.dump());
    EXPECT_EQ(outcome(app.account_root().pending()), "[5,101]");

    // Discarded: off the list; another product's write leaves its stored mark as it is.
    record["discarded"] = true;
    f.write("activation-pending.json", "[101,5,101]");
    f.write("installation-job-101.json", record.dump());
    EXPECT_EQ(outcome(app.account_root().pending()), "[5]");
    // set_pending() starts from the stored list, not from what pending() returns, so both 101s
    // stay in the file and 9 is added after them.
    MUST(app.account_root().set_pending(9, true));
    EXPECT_EQ(f.read("activation-pending.json"), "[101,5,101,9]");
    EXPECT_EQ(outcome(app.account_root().pending()), "[5,9]");
    f.write("activation-pending.json", "[5,9]");

    // A target folder that is gone takes the product off the list.
    record.erase("discarded");
    f.write("installation-job-101.json", record.dump());
    EXPECT_EQ(outcome(app.account_root().pending()), "[5,9,101]");
    ASSERT_EQ(::rmdir(target.c_str()), 0);
    EXPECT_EQ(outcome(app.account_root().pending()), "[5,9]");

    // A record without a text target, or no object at all, changes nothing for its product.
    f.write("activation-pending.json", "[102]");
    // 102 is owned and stored as pending, so if this record were taken for a job that is over, 102
    // would vanish from the answer.
    f.write("installation-job-102.json", R"({"target":7})");
    EXPECT_EQ(outcome(app.account_root().pending()), "[102]");
    f.write("installation-job-102.json", "[1]");
    EXPECT_EQ(outcome(app.account_root().pending()), "[102]");
}

TEST(StateFiles, UnfinishedMeansAJobRecordExists) {
    AppFixture f;
    f.login();
    EXPECT_FALSE(f.app->account_root().unfinished(4));
    // The file's existence counts, not its content. The id must match as a whole, so the record
    // for 4 says nothing about 40.
    f.write("installation-job-4.json", "{}");
    EXPECT_TRUE(f.app->account_root().unfinished(4));
    EXPECT_FALSE(f.app->account_root().unfinished(40));
}

TEST(StateFiles, ForgettingAnInstallationRemovesEveryTraceAndCanBeRepeated) {
    AppFixture f;
    f.login();
    auto& app = *f.app;
    const std::string library = f.temp / "Lib";
    ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
    vantoria_test::write_file(library + "/Lib.nicnt", "NICNT");
    MUST(app.account_root().remember(101, library));
    // 102 shares 101's folder, so the loop below can show that forgetting goes by product id and
    // not by path.
    MUST(app.account_root().remember(102, library));
    MUST(app.accounts().update({101, 102}, {101, 102}));
    MUST(app.account_root().set_pending(101, true));
    std::string identifier = MUST(app.account_root().ensure_installation(101));
    EXPECT_EQ(MUST(app.account_root().ensure_installation(101)), identifier);
    f.write("installation-job-101.json", R"({"copied":true})");
    // These two lie directly in the client's root, not in the account folder where f.write() puts
    // its files.
    vantoria_test::write_file(f.root + "/installed-release-101.json", R"({"target":"/x"})");
    vantoria_test::write_file(f.root + "/direct-download-101.json", "{}");

    // The second run finds nothing left to remove and has to succeed with the same end state.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        MUST(app.forget_installation(101));
        EXPECT_EQ(MUST(app.account_root().locations()), (Json{{"102", library}}));
        EXPECT_EQ(f.read("activation-pending.json"), "[]");
        EXPECT_FALSE(app.account_root().unfinished(101));
        EXPECT_EQ(app.client().account()->at("installed"), Json::parse("[102]"));
        // Ownership is not touched: 101 leaves the installed list but stays owned.
        EXPECT_EQ(app.owned(), (std::vector<uint32_t>{101, 102}));
        EXPECT_EQ(MUST(app.account_root().installation_of(101)), std::nullopt);
        struct stat info;
        EXPECT_NE(::stat((f.root + "/installed-release-101.json").c_str(), &info), 0);
        EXPECT_NE(::stat((f.root + "/direct-download-101.json").c_str(), &info), 0);
    }
}
