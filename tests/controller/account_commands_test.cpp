// The page's account and folder commands through the real dispatcher and controller thread,
// against the development service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/controller/account_fixture.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"

using namespace vantoria_desktop;
using vantoria_devservice::ana_id;
using vantoria_devservice::DevService;
using vantoria_devservice::Fault;
using vantoria_test::Json;
using vantoria_test::MainThread;

namespace {

using vantoria_test::failure_event;

// The page, the controller and the development service, with a data root of their own.
struct Page : testing::Test {
    // Members are built in this order and destroyed in reverse. The script must exist before
    // scoped takes it, and temp before root is derived from it.
    std::shared_ptr<vantoria_test::ElevationScript> elevation =
        std::make_shared<vantoria_test::ElevationScript>();
    vantoria_test::ScopedElevation scoped{elevation};
    vantoria_test::TempDir temp;
    std::string root = temp / "data";
    // Kept outside the controller, so a sign-in saved by one MainThread is still there for the
    // next one that start() builds.
    std::shared_ptr<vantoria_test::MemoryKeychain> keychain =
        std::make_shared<vantoria_test::MemoryKeychain>();
    DevService service{vantoria_devservice::seeded()};
    // Folders handed to the open_folder replacement, in call order. Tests read this list to tell
    // whether openPath got as far as opening anything.
    std::vector<std::string> opened;
    // Optional so that a test can destroy the controller and build it again over the same root,
    // keychain and service. It is declared after everything its callbacks refer to, so it is
    // destroyed before them.
    std::optional<MainThread> main;
    // Raised before each exchange, so the first command of a MainThread carries 1. It has to go
    // back to 0 whenever main is rebuilt.
    int requests = 0;

    // Takes the default services and replaces two of them: accounts talk to the development
    // service with the in-memory keychain, and opening a folder is only recorded. A second call,
    // after main.reset(), acts as a restart because the data outside main is left as it was.
    void start() {
        controller::Services services = controller::default_services();
        services.open_accounts =
            vantoria_test::accounts_with(vantoria_devservice::client_settings(service, keychain));
        // The callback holds a pointer to the fixture, so main must not outlive it. It reports
        // success for whatever folder it gets, so an openPath failure seen by a test arose before
        // this call.
        services.open_folder = [this](const std::string& folder) -> vantoria_core::Result<void> {
            opened.push_back(folder);
            return {};
        };
        main.emplace(std::move(services), root);
    }
    void SetUp() override { start(); }

    // Posts one command and returns the events it caused.
    std::vector<Json> run(Json command) { return main->exchange(std::move(command), ++requests); }
    // Keys in extra are merged over the defaults and win over equal ones. Without extra, the
    // command has no "remember" key at all.
    std::vector<Json> login(Json extra = Json::object()) {
        Json command = {
            {"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}};
        command.update(extra);
        return run(command);
    }
    std::string account_folder() const { return root + "/" + ana_id; }
    // The entry's account part contains the data root, so a sign-in is found again only by a
    // controller started on the same root.
    bool saved_sign_in() const {
        return keychain->items().count({"com.quellhaven.vantoria", root + "/central-session"}) > 0;
    }
    // Take service.log().size() before the action and pass it as from; what comes back is what the
    // service logged afterwards. Calls logged as "api" carry their path, as in "api:session", and
    // others keep the bare name, as in "manifest". An empty result means the service was not
    // asked.
    std::vector<std::string> ops_since(size_t from) const {
        std::vector<std::string> ops;
        auto log = service.log();
        for (size_t i = from; i < log.size(); ++i)
            ops.push_back(log[i].op == "api" ? "api:" + log[i].path : log[i].op);
        return ops;
    }
};

}  // namespace

TEST_F(Page, SignInShowsTheSynchronisedStateAndSignOutTheSignedOutOne) {
    auto events = login({{"remember", true}});
    ASSERT_EQ(events.size(), 1u);
    const Json& state = events[0]["state"];
    EXPECT_EQ(events[0]["type"], "state");
    EXPECT_EQ(state["authenticated"], true);
    EXPECT_EQ(state["accountID"], ana_id);
    // The owned list is passed on whole: 102 is in it although the catalog has an entry for 101
    // only.
    EXPECT_EQ(state["owned"], Json::parse("[101,102]"));
    EXPECT_EQ(state["catalog"], Json::parse(R"([{"folder":"Cordas","id":101,"name":"Cordas"}])"));
    EXPECT_TRUE(saved_sign_in());

    events = run({{"action", "logout"}, {"id", 0}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["authenticated"], false);
    EXPECT_EQ(events[0]["state"]["accountID"], nullptr);
    // Signing out also removes the remembered sign-in, so a later start would have nothing to
    // restore.
    EXPECT_FALSE(saved_sign_in());
}

TEST_F(Page, OnlyTheValueTrueRemembersTheSignIn) {
    // The JSON string "true" is not the boolean true. The sign-in itself goes ahead, but nothing
    // is written to the keychain.
    login({{"remember", "true"}});
    EXPECT_FALSE(saved_sign_in());
    auto events = login({{"remember", true}});
    EXPECT_TRUE(saved_sign_in());
    EXPECT_EQ(events.back()["state"]["authenticated"], true);
}

TEST_F(Page, StartUpRestoresTheSavedSignIn) {
    login({{"remember", true}});
    // Ends the first controller before the second opens the same data root. The request count
    // restarts with the new MainThread, and the keychain entry is what carries the sign-in across,
    // as no login is posted afterwards.
    main.reset();
    requests = 0;
    start();
    auto events = run({{"action", "state"}, {"id", 0}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["accountID"], ana_id);
    EXPECT_EQ(events[0]["state"]["email"], "ana@example.com");
}

TEST_F(Page, AVerificationPendingIsShownInsteadOfTheState) {
    Json bruno = {{"action", "login"}, {"email", "bruno@example.com"}, {"password", "senha-bruno"}};
    auto events = run(bruno);
    Json verification = {
        {"type", "verification"},
        {"challenge", {{"central", true}, {"email", "bruno@example.com"}, {"length", 6}}}};
    // The challenge's times come from the service's clock: checked for their form, then left out.
    auto untimed = [](std::vector<Json> events) {
        for (Json& event : events) {
            if (!event.contains("challenge")) continue;
            EXPECT_TRUE(event["challenge"]["expires"].is_number_integer());
            EXPECT_TRUE(event["challenge"]["resendAt"].is_number_integer());
            event["challenge"].erase("expires");
            event["challenge"].erase("resendAt");
        }
        return events;
    };
    EXPECT_EQ(untimed(events), std::vector<Json>{verification});
    // While a code is awaited, asking for the state and asking for another code both repeat the
    // same challenge, with no state event beside it.
    EXPECT_EQ(untimed(run({{"action", "state"}, {"id", 0}})), std::vector<Json>{verification});
    EXPECT_EQ(untimed(run({{"action", "resendCode"}, {"id", 0}})), std::vector<Json>{verification});
    // A wrong code gives the error alone and leaves the challenge open: the right code is accepted
    // next without a new login.
    EXPECT_EQ(run({{"action", "verify"}, {"code", "000000"}}),
              std::vector<Json>{failure_event("error", "verify", "Código incorreto.", "refused")});
    events = run({{"action", "verify"}, {"code", "246810"}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["email"], "bruno@example.com");

    // Signs in again to reach the cancel path. Cancelling ends in the signed-out state, even
    // though the verify above had signed this account in.
    run(bruno);
    events = run({{"action", "cancelVerification"}, {"id", 0}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "state");
    EXPECT_EQ(events[0]["state"]["authenticated"], false);
}

TEST_F(Page, ARefusedSessionSignsOutAndTheErrorFollowsTheState) {
    login({{"remember", true}});
    // Scripts the service's answer to the "session" API call, which the state command makes in
    // order to synchronise. The message in the body is what the page is shown.
    Fault refused;
    refused.op = "api";
    refused.path = "session";
    refused.status = 403;
    refused.body = R"({"error":"Conta bloqueada."})";
    service.script(refused);
    auto events = run({{"action", "state"}, {"id", 0}});
    // Two events in a fixed order: the signed-out state, then the reason for it. The saved sign-in
    // is dropped as well, so a restart would not retry the refused session.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["state"]["authenticated"], false);
    EXPECT_EQ(events[1], failure_event("error", "state", "Conta bloqueada.", "refused"));
    EXPECT_FALSE(saved_sign_in());
}

TEST_F(Page, PathsAndOpenPathTakeTheInstalledFolder) {
    login();
    const std::string library = temp / "Cordas";
    ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
    vantoria_test::write_file(library + "/Cordas.nicnt", "NICNT");
    // The trailing slash on 101 is deliberate: the path must come back without it. The "0" entry
    // gives ids that fall back to 0 a folder to be found, which makes the fallback visible in the
    // cases below.
    vantoria_test::write_file(account_folder() + "/installations.json",
                              Json{{"101", library + "/"}, {"0", library}}.dump());
    // An id counts only as a non-negative JSON integer that fits 32 bits; anything else is read as
    // 0. So 3.0, -3 and the string "101" all answer with the folder of entry "0". 4294967295 is
    // 2^32 - 1, still fits and is looked up as itself, which finds no record and fails. 4294967296
    // is one too large and becomes 0 again.
    struct Case {
        Json id;
        Json expected;
    } cases[] = {
        {101, {{"type", "paths"}, {"id", 101}, {"path", library}}},
        {Json::parse("3.0"), {{"type", "paths"}, {"id", 0}, {"path", library}}},
        {-3, {{"type", "paths"}, {"id", 0}, {"path", library}}},
        {"101", {{"type", "paths"}, {"id", 0}, {"path", library}}},
        {4294967295u, failure_event("error", "paths", "Local da instalação não registrado.")},
        {Json::parse("4294967296"), {{"type", "paths"}, {"id", 0}, {"path", library}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.dump());
        auto events = run({{"action", "paths"}, {"id", c.id}});
        // Stops here when nothing came back, since back() on an empty vector is undefined.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.expected);
        // A failure comes after a fresh state.
        EXPECT_EQ(events.size(), c.expected["type"] == "error" ? 2u : 1u);
    }
    // A successful openPath sends the page no event; its effect is the recorded folder, again
    // without the trailing slash. It costs exactly one synchronisation.
    size_t from = service.log().size();
    EXPECT_EQ(run({{"action", "openPath"}, {"id", 101}}), std::vector<Json>{});
    EXPECT_EQ(opened, std::vector<std::string>{library});
    EXPECT_EQ(ops_since(from), std::vector<std::string>{"api:session"});
}

TEST_F(Page, PathsWhileSignedOutFailsWithTheSynchronisation) {
    auto events = run({{"action", "paths"}, {"id", 101}});
    // The synchronisation fails before the id is looked up, so the error is the sign-in one with
    // the kind "refused", not the text for an unregistered location.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["state"]["authenticated"], false);
    EXPECT_EQ(events[1], failure_event("error", "paths", "Faça login primeiro.", "refused"));
}

TEST_F(Page, TheStateFollowsALibraryFolderThatWentAway) {
    login();
    const std::string library = temp / "Cordas", moved = temp / "Moved";
    ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
    vantoria_test::write_file(library + "/Cordas.nicnt", "NICNT");
    vantoria_test::write_file(account_folder() + "/installations.json",
                              Json{{"101", library}}.dump());
    // The installation record was written after the first login, so a second one is used to get a
    // state that includes it. at(0) throws if no event came, which fails the test cleanly.
    ASSERT_EQ(login().at(0)["state"]["installed"], Json::parse("[101]"));
    // Nothing changed: the focus brings no state.
    EXPECT_EQ(run({{"action", "refreshState"}}), std::vector<Json>{});

    // Only the folder moves; installations.json still names the old path. That is why 101 turns up
    // under "missing" instead of vanishing from the state.
    ASSERT_EQ(::rename(library.c_str(), moved.c_str()), 0);
    // Both commands behave alike: a state with 101 moved from installed to missing, then the
    // error. The state is sent in the second round too, although it has not changed since the
    // first.
    for (const char* action : {"paths", "openPath"}) {
        SCOPED_TRACE(action);
        auto events = run({{"action", action}, {"id", 101}});
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0]["state"]["installed"], Json::array());
        EXPECT_EQ(events[0]["state"]["missing"], Json::parse("[101]"));
        // The text is the system's wording for ENOENT followed by the path in parentheses. The
        // "failure" value is then set to the structured form, with the error code and path.
        Json gone = failure_event("error", action,
                                  vantoria_core::os_error_text(ENOENT) + " (" + library + ")");
        gone["failure"] = vantoria_test::os_failure(ENOENT, library);
        EXPECT_EQ(events[1], gone);
    }
    // openPath noticed the missing folder itself and did not hand it to open_folder.
    EXPECT_EQ(opened, std::vector<std::string>{});

    // Back in place while the window was in the background: one state on the focus.
    ASSERT_EQ(::rename(moved.c_str(), library.c_str()), 0);
    auto events = run({{"action", "refreshState"}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"]["installed"], Json::parse("[101]"));
    EXPECT_EQ(events[0]["state"]["missing"], Json::array());
    EXPECT_EQ(run({{"action", "refreshState"}}), std::vector<Json>{});
}

TEST_F(Page, AccountRequestsAndConfirmations) {
    login();
    // First access answers with the same "resetLink" step as a password reset request.
    EXPECT_EQ(run({{"action", "accountFirstAccess"}, {"email", "ana@example.com"}}),
              (std::vector<Json>{{{"type", "accountResult"},
                                  {"step", "resetLink"},
                                  {"email", "ana@example.com"},
                                  {"token", ""}}}));
    // A request without an address is not rejected here: the reply carries a null email.
    EXPECT_EQ(run({{"action", "accountResetRequest"}}),
              (std::vector<Json>{{{"type", "accountResult"},
                                  {"step", "resetLink"},
                                  {"email", nullptr},
                                  {"token", ""}}}));

    // The reset confirmation needs no synchronisation before it.
    size_t from = service.log().size();
    // The confirmation needs the token this request creates, and the test reads it straight from
    // the service. The order of the two calls matters for that reason.
    run({{"action", "accountResetRequest"}, {"email", "ana@example.com"}});
    auto events = run({{"action", "accountResetConfirm"},
                       {"token", service.last_reset_token()},
                       {"newPassword", "nova"},
                       {"confirmation", "nova"}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "state");
    EXPECT_EQ(events[1], (Json{{"type", "accountResult"}, {"step", "complete"}}));
    EXPECT_EQ(ops_since(from), (std::vector<std::string>{"reset_request", "reset_confirm"}));

    // The password is now "nova" from the reset. A wrong current one yields a single accountResult
    // failure, with no state before it and not of type "error".
    EXPECT_EQ(run({{"action", "accountPassword"},
                   {"password", "errada"},
                   {"newPassword", "x"},
                   {"confirmation", "x"}}),
              std::vector<Json>{
                  failure_event("accountResult", "accountPassword", "Senha atual incorreta.")});
    // Being accepted with "nova" proves that the reset took effect. The password moves on to
    // "outra", which the email request below has to give.
    events = run({{"action", "accountPassword"},
                  {"password", "nova"},
                  {"newPassword", "outra"},
                  {"confirmation", "outra"}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["step"], "complete");

    EXPECT_EQ(run({{"action", "accountEmailRequest"},
                   {"email", "ana.nova@example.com"},
                   {"password", "outra"}}),
              (std::vector<Json>{{{"type", "accountResult"},
                                  {"step", "emailCode"},
                                  {"email", "ana.nova@example.com"},
                                  {"code", ""}}}));
    // The address changes only on this confirmation, with the code read from the service. The
    // state sent ahead of the result already shows the new email.
    events = run({{"action", "accountEmailConfirm"}, {"code", service.last_email_code()}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["state"]["email"], "ana.nova@example.com");
    EXPECT_EQ(events[1]["step"], "complete");
}

TEST_F(Page, TheProfileIsSavedAsSentAndLoadedFromTheSynchronisation) {
    login();
    size_t from = service.log().size();
    // The number 123 is not turned into text, and the fields the command left out, birth_date and
    // revision, come back as null.
    EXPECT_EQ(
        run({{"action", "accountProfileSave"}, {"name", "Ana"}, {"cpf", 123}}),
        (std::vector<Json>{
            {{"type", "accountResult"},
             {"step", "profileSaved"},
             {"profile",
              {{"birth_date", nullptr}, {"cpf", 123}, {"name", "Ana"}, {"revision", nullptr}}}}}));
    // Saving makes the profile call and no session call, so it does not synchronise.
    EXPECT_EQ(ops_since(from), std::vector<std::string>{"api:profile"});

    // A Fault can also script a successful reply: status 200 with a session body that includes a
    // profile. It serves one call, so the second load below gets the service's own answer.
    Fault session;
    session.op = "api";
    session.path = "session";
    session.status = 200;
    session.body = R"({"catalog":[],"owned":[101],"profile":{"name":"Ana"}})";
    service.script(session);
    from = service.log().size();
    EXPECT_EQ(run({{"action", "accountProfileLoad"}}),
              (std::vector<Json>{{{"type", "accountResult"},
                                  {"step", "profileLoaded"},
                                  {"profile", {{"name", "Ana"}}}}}));
    EXPECT_EQ(ops_since(from), std::vector<std::string>{"api:session"});
    // A session reply without a profile loads null.
    EXPECT_EQ(run({{"action", "accountProfileLoad"}}).at(0)["profile"], nullptr);
}

TEST_F(Page, RegisterIsForTheAdministratorOnly) {
    // No one is signed in, yet the reply is one error without a state, so the command is turned
    // down before any synchronisation.
    EXPECT_EQ(run({{"action", "register"}, {"id", 0}}),
              std::vector<Json>{failure_event("error", "register",
                                              "Cadastro disponível somente pelo administrador.")});
}

TEST_F(Page, DiscardingWithoutDeletingTakesTheProductOffThePendingListAndKeepsTheDownloads) {
    // Here the signed-out check gives one error with no state and no "refused" kind, unlike the
    // paths command, whose error comes from the synchronisation.
    EXPECT_EQ(
        run({{"action", "discardInstallation"}, {"id", 101}}),
        std::vector<Json>{failure_event("error", "discardInstallation", "Faça login primeiro.")});
    login();
    // 7 is not among the ids this account owns, so the discard ends before anything is changed.
    EXPECT_EQ(run({{"action", "discardInstallation"}, {"id", 7}}),
              std::vector<Json>{
                  failure_event("error", "discardInstallation", "Biblioteca não encontrada.")});

    // The job record names a folder that is there: without the mark it would be pending again.
    const std::string job = account_folder() + "/installation-job-101.json";
    const std::string target = temp / "Cordas";
    std::filesystem::create_directories(target);
    vantoria_test::write_file(
        job, Json{{"copied", false}, {"operation", "install"}, {"target", target}}.dump());
    vantoria_test::write_file(account_folder() + "/activation-pending.json", "[101,102]");
    // "yes" is a string, and only the boolean true asks for deletion. The downloads are therefore
    // kept, and the reply says so with downloadsDeleted false.
    auto events = run({{"action", "discardInstallation"}, {"id", 101}, {"deleteDownloads", "yes"}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["type"], "state");
    // Only the discarded product leaves the list: [101,102] becomes [102], both in the state and
    // in the file checked at the end.
    EXPECT_EQ(events[0]["state"]["activationPending"], Json::parse("[102]"));
    // Discarding with the downloads kept does not remove the product from "unfinished"; it stays
    // there with its install command.
    EXPECT_EQ(events[0]["state"]["unfinished"],
              Json::parse(R"({"101":{"command":"install","job":"install"}})"));
    EXPECT_EQ(events[1], (Json{{"type", "installationDiscarded"},
                               {"id", 101},
                               {"downloadsDeleted", false},
                               {"freedBytes", 0}}));
    // The record is extended, not replaced: copied, operation and target survive, and the two
    // marks are added.
    EXPECT_EQ(Json::parse(vantoria_test::read_file(job)), (Json{{"copied", false},
                                                                {"discarded", true},
                                                                {"downloadsKept", true},
                                                                {"operation", "install"},
                                                                {"target", target}}));
    EXPECT_EQ(vantoria_test::read_file(account_folder() + "/activation-pending.json"), "[102]");
}

TEST_F(Page, DiscardingWithDeletionRemovesTheDownloadsAndMarksAnExistingJobRecord) {
    login();
    const std::string job = account_folder() + "/installation-job-101.json";
    auto events = run({{"action", "discardInstallation"}, {"id", 101}, {"deleteDownloads", true}});
    // Deletion adds a progress event at the front, ahead of the state and the result. freedBytes
    // is 0 because the test put no downloads in place.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (Json{{"type", "progress"},
                               {"id", 101},
                               {"percent", 0},
                               {"phase", "cleanup"},
                               {"message", "Excluindo downloads"}}));
    EXPECT_EQ(events[1]["type"], "state");
    EXPECT_EQ(events[2], (Json{{"type", "installationDiscarded"},
                               {"id", 101},
                               {"downloadsDeleted", true},
                               {"freedBytes", 0}}));
    // No job record is made where none existed.
    struct stat info;
    EXPECT_NE(::stat(job.c_str(), &info), 0);

    // Starts from copied true to show that deletion sets it back to false, while source and target
    // are left alone. Unlike a discard that keeps the downloads, no downloadsKept mark is written.
    vantoria_test::write_file(job, R"({"copied":true,"source":"/S","target":"/T"})");
    events = run({{"action", "discardInstallation"}, {"id", 101}, {"deleteDownloads", true}});
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(vantoria_test::read_file(job),
              R"({"copied":false,"discarded":true,"source":"/S","target":"/T"})");
}

TEST_F(Page, ADiscardNeverMakesAnInstallationIdentifier) {
    login();
    // Files of the older download store are found through an installation's manifest.
    std::filesystem::create_directories(root + "/download-cache/partials");
    vantoria_test::write_file(root + "/download-cache/partials/older.partial", "x");
    const std::string identifiers = account_folder() + "/installation-ids.json";
    size_t from = service.log().size();
    auto events = run({{"action", "discardInstallation"}, {"id", 101}, {"deleteDownloads", true}});
    EXPECT_EQ(events.back()["type"], "installationDiscarded");
    struct stat info;
    // Without an identifier file there is no manifest to ask for. The discard still completes,
    // neither creating the file nor contacting the service, even with an older partial file
    // present.
    EXPECT_NE(::stat(identifiers.c_str(), &info), 0);
    EXPECT_EQ(ops_since(from), std::vector<std::string>{});

    // With an installation begun, its manifest is asked for.
    vantoria_test::write_file(identifiers, R"({"101":"3f0c6a52-9d1e-4b7a-8c2f-6e5d4c3b2a19"})");
    // Measured again so that only the second discard counts. It makes a single manifest request
    // and no session call.
    from = service.log().size();
    run({{"action", "discardInstallation"}, {"id", 101}, {"deleteDownloads", true}});
    EXPECT_EQ(ops_since(from), std::vector<std::string>{"manifest"});
}
