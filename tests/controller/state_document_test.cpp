// The state document built from the account at the development service, the catalogue and the
// state files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/controller/account_fixture.hpp"

using namespace vantoria_desktop;
using vantoria_test::AppFixture;
using vantoria_test::Json;

namespace {

// ana owns 101 and 102; the catalogue lists 101, 102 and 103.
struct Signed : AppFixture {
    // Both are plain paths here. The constructor creates the first and leaves the second absent,
    // so a test chooses between an existing and a vanished folder by the path it records.
    std::string present = temp / "Present";
    std::string gone = temp / "Gone";

    Signed() {
        login();
        app->catalog() = Json::parse(R"([{"id":101,"name":"A"},{"id":102},{"id":103}])");
        EXPECT_EQ(::mkdir(present.c_str(), 0755), 0);
        vantoria_test::write_file(present + "/A.nicnt", "NICNT");
    }
    // Replaces the account's installed list and passes the owned list back unchanged. This list is
    // separate from the recorded folders, so a test can make the two disagree, as with a listed
    // product whose folder is gone.
    void installed(std::vector<uint32_t> list) {
        MUST(app->accounts().update(app->owned(), std::move(list)));
    }
    Json state() const { return app->state(); }
};

}  // namespace

TEST(StateDocument, SignedOut) {
    AppFixture f;
    f.app->catalog() = Json::parse(R"({"not":"an array"})");
    // Comparing the dumped text pins down the complete key set and each empty value: accountID is
    // null while email is an empty string. The catalogue comes through as it is, even when it is
    // no list.
    EXPECT_EQ(vantoria_core::json::dump(f.app->state()),
              R"({"accountID":null,"activationPending":[],"authenticated":false,)"
              R"("catalog":{"not":"an array"},"demo":false,"email":"","installationPaths":{},)"
              R"("installed":[],"installedReleases":{},"missing":[],"owned":[],"unfinished":{}})");
    f.app->state_event();
    Json event = f.next_event();
    EXPECT_EQ(event.at("type"), "state");
    EXPECT_EQ(event.at("state"), f.app->state());
}

TEST(StateDocument, SignedInListsOwnedInstalledAndMissingProducts) {
    Signed f;
    MUST(f.app->account_root().remember(101, f.present));
    MUST(f.app->account_root().remember(102, f.gone));
    // The account lists both products as installed; the recorded folder decides where each one
    // ends up, 101 under installed and 102 under missing.
    f.installed({101, 102});
    Json state = f.state();
    EXPECT_EQ(state["authenticated"], true);
    EXPECT_EQ(state["accountID"], vantoria_devservice::ana_id);
    EXPECT_EQ(state["email"], "ana@example.com");
    EXPECT_EQ(state["owned"], Json::parse("[101,102]"));
    EXPECT_EQ(state["installed"], Json::parse("[101]"));  // 102's folder is gone
    EXPECT_EQ(state["missing"], Json::parse("[102]"));
    EXPECT_EQ(state["activationPending"], Json::array());
    EXPECT_EQ(state["installationPaths"], (Json{{"101", f.present}, {"102", f.gone}}));
    EXPECT_EQ(state["installedReleases"], Json::object());
    EXPECT_EQ(state["catalog"], f.app->catalog());
}

TEST(StateDocument, AnUnfinishedInstallationIsNeitherInstalledNorMissing) {
    Signed f;
    MUST(f.app->account_root().remember(101, f.present));
    MUST(f.app->account_root().remember(102, f.gone));
    f.installed({101});
    // 101 has its folder, its record and its account entry, so the job record is what keeps it out
    // of installed. The target is text and exists, which also puts it on the pending list.
    f.write("installation-job-101.json", Json{{"copied", false}, {"target", f.present}}.dump());
    // This record names no target, so it does not make 102 pending.
    f.write("installation-job-102.json", "{}");
    Json state = f.state();
    EXPECT_EQ(state["installed"], Json::array());
    EXPECT_EQ(state["missing"], Json::array());
    EXPECT_EQ(state["activationPending"], Json::parse("[101]"));

    // A registered library's job is over once discarded, or once its folder is gone: the
    // library is shown as its folder says.
    f.installed({101, 102});
    f.write("installation-job-101.json",
            Json{{"copied", false}, {"discarded", true}, {"target", f.present}}.dump());
    // 102's empty record is still there, but the account now lists 102 as installed and its folder
    // is gone, so it counts as missing.
    state = f.state();
    EXPECT_EQ(state["installed"], Json::parse("[101]"));
    EXPECT_EQ(state["missing"], Json::parse("[102]"));
    EXPECT_EQ(state["activationPending"], Json::array());
}

// Each row: the marks and job record a stopped job left for 101, where its folder is, and what the
// document says is unfinished (null: nothing).
TEST(StateDocument, AJobStoppedPartwayIsShownWithTheCommandThatFinishesIt) {
    struct Row {
        const char* name;
        const char* removal;     // removal-job-101.json, when there is one
        bool relocating;         // relocation-job-101.json is there
        const char* job_record;  // installation-job-101.json, "%T" standing for the folder
        bool folder_there;
        const char* unfinished;
    } rows[] = {
        {"an uninstallation stopped beside its folder", R"({"job":"uninstall"})", false, nullptr,
         true, R"({"command":"uninstall","job":"uninstall"})"},
        {"an uninstallation stopped once its folder was in the Trash", R"({"job":"uninstall"})",
         false, nullptr, false, R"({"command":"clearReferences","job":"uninstall"})"},
        {"a clearing", R"({"job":"clearReferences"})", false, nullptr, false,
         R"({"command":"clearReferences","job":"clearReferences"})"},
        {"a removal mark that does not say its job", "{}", false, nullptr, true,
         R"({"command":"uninstall","job":"uninstall"})"},
        {"a relocation", nullptr, true, nullptr, false,
         R"({"command":"relocate","job":"relocate"})"},
        {"a clearing that overtook a relocation", R"({"job":"clearReferences"})", true, nullptr,
         false, R"({"command":"clearReferences","job":"clearReferences"})"},
        {"an installation cancelled with its downloads kept", nullptr, false,
         R"({"copied":false,"discarded":true,"downloadsKept":true,"target":"%T"})", true,
         R"({"command":"install","job":"install"})"},
        {"kept downloads whose folder is gone", nullptr, false,
         R"({"discarded":true,"downloadsKept":true,"target":"%T"})", false, nullptr},
        {"downloads deleted", nullptr, false, R"({"copied":false,"discarded":true,"target":"%T"})",
         true, nullptr},
        // The pending list offers "Continuar instalação".
        {"a pending installation", nullptr, false, R"({"copied":false,"target":"%T"})", true,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own signed-in fixture, so marks and job records from one row cannot
        // show up in the next.
        Signed f;
        const std::string folder = row.folder_there ? f.present : f.gone;
        MUST(f.app->account_root().remember(101, folder));
        // A first installation under way is not registered yet; the other jobs' libraries are.
        f.installed(row.job_record ? std::vector<uint32_t>{} : std::vector<uint32_t>{101});
        // One row writes both a removal mark and a relocation record. It expects clearReferences,
        // so the removal mark takes precedence.
        if (row.removal) f.write("removal-job-101.json", row.removal);
        if (row.relocating) f.write("relocation-job-101.json", R"({"source":"/a","target":"/b"})");
        if (row.job_record) {
            std::string record = row.job_record;
            // Every job_record has to contain "%T": without it find() gives npos and replace()
            // throws std::out_of_range.
            record.replace(record.find("%T"), 2, folder);
            f.write("installation-job-101.json", record);
        }
        // The expected object is keyed by the id as text, for example
        // {"101":{"command":"relocate","job":"relocate"}}. A row with null expects an empty
        // object, not an absent key.
        Json unfinished = f.state()["unfinished"];
        if (row.unfinished)
            EXPECT_EQ(unfinished, (Json{{"101", Json::parse(row.unfinished)}}));
        else
            EXPECT_EQ(unfinished, Json::object());
    }
}

TEST(StateDocument, MissingNeedsTheCatalogueAndTheRecordedFolderGone) {
    Signed f;
    MUST(f.app->account_root().remember(101, f.gone));
    MUST(f.app->account_root().remember(102, f.gone));
    // An id has to be a whole JSON number to count as listed: "101" is text and 101.0 a
    // floating-point number, so 101 is not missing although its folder is gone just like 102's.
    f.app->catalog() = Json::parse(R"([{"id":"101"},{"id":101.0},{"id":102}])");
    f.installed({101, 102});
    EXPECT_EQ(f.app->missing(), std::vector<uint32_t>{102});
    EXPECT_EQ(f.app->installed(), std::vector<uint32_t>{});
    // Not recorded at all: not missing either.
    MUST(f.app->account_root().remember(102, std::nullopt));
    EXPECT_EQ(f.app->missing(), std::vector<uint32_t>{});
}

TEST(StateDocument, InvalidInstallationsFallBackToNothingRecorded) {
    Signed f;
    // Unparsable text here must not stop the document from being built. With no folder recorded,
    // 101 is neither installed nor missing although the account lists it. The pending list is a
    // separate file and still gives [101].
    f.write("installations.json", "{");
    f.write("activation-pending.json", "[101]");
    f.installed({101});
    Json state = f.state();
    EXPECT_EQ(state["installationPaths"], Json::object());
    EXPECT_EQ(state["installed"], Json::array());
    EXPECT_EQ(state["missing"], Json::array());
    EXPECT_EQ(state["activationPending"], Json::parse("[101]"));
    f.write("activation-pending.json", "nope");
    EXPECT_EQ(f.state()["activationPending"], Json::array());
}

TEST(StateDocument, OwnedIdsKeepDuplicatesAndSkipWhatIsNoId) {
    // The repeated 5 is kept twice, while the text "6", the negative -7 and the floating-point 8.0
    // are dropped, which leaves [5,5].
    Json extra = Json::array({{{"id", "0a4e5f6d-7c8b-4a9e-8d7c-6b5a4f3e2d1c"},
                               {"email", "dup@example.com"},
                               {"password", "x"},
                               {"owned", Json::parse(R"([5,5,"6",-7,8.0])")}}});
    AppFixture f(vantoria_test::seed_with(extra));
    f.login("dup@example.com", "x");
    EXPECT_EQ(f.app->state()["owned"], Json::parse("[5,5]"));
}

TEST(StateDocument, MetadataIsTheFirstMatchingCatalogueEntry) {
    Signed f;
    // The text "12" and the floating-point 12.0 do not match, so the search reaches n 3 and stops
    // before n 4. Looking up 13 finds no match anywhere, and the bare 7, which has no id, must not
    // upset it.
    f.app->catalog() = Json::parse(
        R"([{"id":"12","n":1},{"id":12.0,"n":2},{"id":12,"n":3},{"id":12,"n":4},7,{"id":-12}])");
    EXPECT_EQ(MUST(f.app->metadata(12))["n"], 3);
    EXPECT_EQ(f.app->metadata(13).error().text(), "Biblioteca não encontrada.");
    f.app->catalog() = Json::parse(R"({"12":{"id":12}})");
    EXPECT_EQ(f.app->metadata(12).error().text(), "Biblioteca não encontrada.");
    // The result follows the owned list, not the catalogue: 12 appears twice because it is owned
    // twice, and 3 falls out because the catalogue does not list it.
    EXPECT_EQ(controller::catalog_owned({12, 3, 12}, Json::parse(R"([{"id":12}])")),
              (std::vector<uint32_t>{12, 12}));
}
