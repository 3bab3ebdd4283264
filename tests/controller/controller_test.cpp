// The controller thread with the real dispatcher, through the main-thread harness.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/src/json/json.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/locale/locale.hpp"
#include "tests/controller/account_fixture.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_desktop;
using vantoria_core::json::Json;
using vantoria_test::MainThread;

namespace {

using vantoria_test::failure_event;

// The harness keeps its events as text, so expected events go through the same dump before they
// are compared.
std::string compact(const Json& event) {
    return vantoria_core::json::dump(event);
}

// The progress event that some actions send before their handler runs. The id is passed on as it
// came, so it may be a number, a text such as "3", or null when the command had none.
Json pre_event(Json id) {
    return {{"type", "progress"},
            {"id", std::move(id)},
            {"percent", 0},
            {"phase", "scan"},
            {"message", "Preparando operação"}};
}

// The catalogue the controller starts with: what the built-in catalog.js holds.
Json builtin_catalog() {
    // Goes through the same reader as the product code, so the expected state follows whatever
    // catalogue is built in. Without the asset it is an empty array.
    auto bytes = bundled::asset("catalog.js");
    if (!bytes) return Json::array();
    return controller::read_catalog(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// The complete state with nobody signed in. It is compared as text, so a new state field has to be
// added here as well.
Json signed_out_state() {
    return {{"type", "state"},
            {"state",
             {{"accountID", nullptr},
              {"activationPending", Json::array()},
              {"authenticated", false},
              {"catalog", builtin_catalog()},
              {"demo", false},
              {"email", ""},
              {"installationPaths", Json::object()},
              {"installed", Json::array()},
              {"installedReleases", Json::object()},
              {"missing", Json::array()},
              {"owned", Json::array()},
              {"unfinished", Json::object()}}}};
}

// Keeps the order of the events, since the tests check the sequence and not just the set.
std::vector<std::string> compact_all(const std::vector<Json>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(compact(e));
    return out;
}

// Services with offline accounts (nobody signed in, nothing saved) and the given commands.
controller::Services services(
    std::map<std::string, controller::CommandHandler, std::less<>> commands = {}) {
    // Starts from the defaults and then replaces the whole command table. An action that is not in
    // `commands` is therefore answered with "Operação indisponível.".
    controller::Services s = controller::default_services();
    s.open_accounts = vantoria_test::offline_accounts();
    s.commands = std::move(commands);
    return s;
}

// The command itself scripts the failure through its "fail" and "kind" fields, so one handler can
// serve many actions and rows. Without "fail" the message is "failed".
controller::CommandHandler failing() {
    return [](controller::App&, const Json& command,
              const controller::ControlHandle&) -> vantoria_core::Result<void> {
        // "cancelled" and "declined" fail with that kind, the rest with a plain message.
        using vantoria_core::Error;
        std::string text = command.value("fail", std::string("failed"));
        std::string kind = command.value("kind", std::string());
        if (kind == "cancelled") return vantoria_core::fail(Error::cancelled(text));
        if (kind == "declined") return vantoria_core::fail(Error::declined(text));
        return vantoria_core::fail(text);
    };
}

controller::CommandHandler sending(Json event) {
    // The lambda keeps its own copy of the event, because the handler is called long after
    // `sending` has returned.
    return [event](controller::App& app, const Json&,
                   const controller::ControlHandle&) -> vantoria_core::Result<void> {
        app.send(event);
        return {};
    };
}

// The events that arrived after the first `from`.
std::vector<std::string> since(const MainThread& main, size_t from) {
    // `from` must not exceed the number of events. When it equals that number the result is empty.
    return {main.events.begin() + static_cast<long>(from), main.events.end()};
}

// Every test runs with an elevation double, so that no test depends on who runs it.
class ControllerTest : public ::testing::Test {
  protected:
    // Must stay above `scoped`, which is initialised from it. The fixture is built anew for each
    // test, so the counters of prompts and releases start fresh.
    std::shared_ptr<vantoria_test::ElevationScript> elevation =
        std::make_shared<vantoria_test::ElevationScript>();
    vantoria_test::ScopedElevation scoped{elevation};
};

}  // namespace

// A folder that cannot be opened is named with the reason, not with the program that was asked.
TEST(OpenFolder, AFolderThatIsGoneIsNamed) {
    vantoria_test::TempDir root;
    // Only the parent folder exists; this child is never created, which gives the missing folder
    // the message must name.
    const std::string gone = root / "Luar Choir";
    auto opened = controller::default_services().open_folder(gone);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(),
              "Não foi possível abrir a pasta: ela não existe mais. (" + gone + ")");
}

// White space around the text, repeated "let products =" prefixes and repeated semicolons are all
// removed before parsing. What is left may be any JSON value, so 7 stays 7. Bad UTF-8, bad JSON,
// another leading word or no text at all gives an empty array.
TEST(Catalog, IsReadFromTheBuiltInScriptText) {
    struct Case {
        const char* name;
        std::optional<std::string_view> text;
        // In the rows, `{1}` builds the array [1], while `{{"a", 1}}` builds an object, because a
        // list of pairs with text keys is read as an object.
        Json expected;
    } cases[] = {
        {"built-in form", "let products = [{\"id\":1,\"name\":\"A\",\"version\":\"1.0.0\"}];\n",
         Json::parse(R"([{"id":1,"name":"A","version":"1.0.0"}])")},
        {"two prefixes, three semicolons", "let products = let products = [1];;;", {1}},
        {"Unicode white space around", "\u00a0\n let products = {\"a\":1};\u2003", {{"a", 1}}},
        {"another word first", "var products = [1];", Json::array()},
        {"not UTF-8", "let products = [\"\xff\"];", Json::array()},
        {"missing", std::nullopt, Json::array()},
        {"not JSON", "let products = [1,;", Json::array()},
        {"any kind of value", "let products = 7;", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller::read_catalog(c.text), c.expected);
    }
}

TEST(Catalog, TheBuiltInOneListsTheNineProducts) {
    if (!bundled::asset("catalog.js")) GTEST_SKIP() << "catalog.js is not part of the page yet";
    Json catalog = builtin_catalog();
    ASSERT_TRUE(catalog.is_array());
    // An ASSERT rather than an EXPECT: the loop below indexes positions 0 to 8 and must not run on
    // a shorter list.
    ASSERT_EQ(catalog.size(), 9u);
    for (unsigned id = 1; id <= 9; ++id) {
        // The list must be in id order without gaps: position 0 holds id 1 and position 8 holds id
        // 9.
        const Json& product = catalog[id - 1];
        SCOPED_TRACE(product.dump());
        EXPECT_EQ(product.at("id"), id);
        EXPECT_TRUE(product.at("name").is_string());
        const std::string version = product.at("version").get<std::string>();
        int major, minor, patch;
        char end;
        // The trailing %c catches leftovers. "1.0.0" fills three values and gives 3, "1.0" gives
        // 2, and "1.0.0b" also fills `end` and gives 4.
        EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &end), 3);
    }
}

// A failed install or update sends the state before its error; relocate and clearReferences send
// only the error. Declining a dialog gives a bare "cancelled" event. Actions that begin with
// "account" report through "accountResult" instead of "error", which is why "account" itself does
// and "acc" does not.
TEST_F(ControllerTest, OutcomesBecomeThePagesEventsAndEveryRequestEndsWithFinished) {
    std::map<std::string, controller::CommandHandler, std::less<>> commands;
    for (const char* action : {"install", "update", "uninstall", "relocate", "clearReferences",
                               "discardInstallation", "accountPassword"})
        commands[action] = failing();
    // The one action in this table that succeeds, so its own event is followed by neither a state
    // nor an error.
    commands["repair"] = sending({{"type", "done"}});
    MainThread main(services(std::move(commands)));

    struct Case {
        const char* name;
        Json command;
        // The exact events in order. A failure of kind "cancelled" has its text replaced by
        // `job_cancelled_message`, whereas the update row's similar text is a plain failure and is
        // kept word for word.
        std::vector<Json> expected;
    } cases[] = {
        {"install fails",
         {{"action", "install"}, {"id", 3}, {"fail", "boom"}},
         {pre_event(3), signed_out_state(), failure_event("error", "install", "boom")}},
        {"the job was cancelled",
         {{"action", "install"}, {"fail", "Installation cancelled"}, {"kind", "cancelled"}},
         {pre_event(nullptr), signed_out_state(),
          failure_event("error", "install", controller::job_cancelled_message, "cancelled")}},
        {"only the exact text is replaced",
         {{"action", "update"}, {"id", "3"}, {"fail", "Installation cancelled!"}},
         {pre_event("3"), signed_out_state(),
          failure_event("error", "update", "Installation cancelled!")}},
        {"relocate: no state event",
         {{"action", "relocate"}, {"id", 1}, {"fail", "x"}},
         {pre_event(1), failure_event("error", "relocate", "x")}},
        {"clearReferences: no state event",
         {{"action", "clearReferences"}, {"id", 1}, {"fail", "x"}},
         {pre_event(1), failure_event("error", "clearReferences", "x")}},
        {"a dialog was cancelled",
         {{"action", "uninstall"},
          {"id", 2},
          {"fail", "Operação cancelada."},
          {"kind", "declined"}},
         {pre_event(2), {{"type", "cancelled"}}}},
        {"no pre-event, no state",
         {{"action", "discardInstallation"}, {"id", 2}, {"fail", "x"}},
         {failure_event("error", "discardInstallation", "x")}},
        {"an account action",
         {{"action", "accountPassword"}, {"fail", "Senha atual incorreta."}},
         {failure_event("accountResult", "accountPassword", "Senha atual incorreta.")}},
        {"unknown account action",
         {{"action", "accountWhatever"}},
         {failure_event("accountResult", "accountWhatever", "Operação indisponível.")}},
        {"exactly account",
         {{"action", "account"}},
         {failure_event("accountResult", "account", "Operação indisponível.")}},
        {"shorter than account",
         {{"action", "acc"}},
         {failure_event("error", "acc", "Operação indisponível.")}},
        {"no action", {{"id", 0}}, {failure_event("error", "", "Operação indisponível.")}},
        {"action not a string",
         {{"action", 5}},
         {failure_event("error", "", "Operação indisponível.")}},
        {"not an object", Json::array({1}), {failure_event("error", "", "Operação indisponível.")}},
        {"letter case matters",
         {{"action", "Install"}},
         {failure_event("error", "Install", "Operação indisponível.")}},
        {"success", {{"action", "repair"}, {"id", 4}}, {pre_event(4), {{"type", "done"}}}},
    };
    int requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One harness serves all rows, so its events pile up. Only those after this point belong
        // to the current request.
        size_t from = main.events.size();
        main.post(c.command);
        // `finished` counts over the life of the harness, so the target grows by one with each
        // row.
        ASSERT_TRUE(main.run_until_finished(++requests));
        // Keeps the loop running a little longer, so that a late event or a second finished would
        // be caught by the two checks below.
        main.run_for(std::chrono::milliseconds(5));
        EXPECT_EQ(since(main, from), compact_all(c.expected));
        EXPECT_EQ(main.finished, requests);
    }
}

// One handler throws a standard exception and the other a plain int, so catching only
// `std::exception` would not be enough. Both requests must still finish, and the controller thread
// must survive to serve the third.
TEST_F(ControllerTest, AThrowingCommandGetsTheGenericErrorAndTheNextRequestIsServed) {
    MainThread main(services({
        {"install",
         [](controller::App&, const Json&, const controller::ControlHandle&)
             -> vantoria_core::Result<void> { throw std::runtime_error("fault"); }},
        {"repair",
         [](controller::App&, const Json&,
            const controller::ControlHandle&) -> vantoria_core::Result<void> { throw 42; }},
        {"state", sending({{"type", "served"}})},
    }));
    main.post({{"action", "install"}, {"id", 1}});
    ASSERT_TRUE(main.run_until_finished(1));
    main.post({{"action", "repair"}, {"id", 1}});
    ASSERT_TRUE(main.run_until_finished(2));
    main.post({{"action", "state"}, {"id", 0}});
    ASSERT_TRUE(main.run_until_finished(3));
    // Carries no "failure" object, and no state event comes before it, although an install that
    // fails by returning an error sends one.
    Json generic = {{"type", "error"}, {"message", controller::interrupted_message}};
    EXPECT_EQ(main.events,
              compact_all({pre_event(1), generic, pre_event(1), generic, {{"type", "served"}}}));
}

TEST_F(ControllerTest, AccountsThatCannotOpenEndTheThreadWithOneErrorAndNoFinished) {
    controller::Services s = services();
    // Replaces the offline accounts that `services()` had set, so that opening them fails.
    s.open_accounts =
        [](const std::string& root) -> vantoria_core::Result<accounts::LocalAccounts> {
        // The data folder given to the harness must reach the accounts unchanged.
        EXPECT_EQ(root, "/data");
        return vantoria_core::fail("Pasta de dados bloqueada.");
    };
    MainThread main(std::move(s), "/data");
    // The controller must be gone before anything is posted. The requests below are then answered
    // with `controller_gone_message`.
    ASSERT_TRUE(main.run_until([&] { return main.controller_ended(); }));
    // Two requests, to show that each one gets its own answer and not just the first.
    for (int i = 0; i < 2; ++i)
        main.post({{"action", "state"}, {"id", 0}});
    main.run_for(std::chrono::milliseconds(20));
    Json gone = {{"type", "error"}, {"message", dispatcher::controller_gone_message}};
    EXPECT_EQ(main.events, compact_all({{{"type", "error"},
                                         {"message", "Pasta de dados bloqueada."},
                                         {"failure", {{"kind", "message"}}}},
                                        gone,
                                        gone}));
    EXPECT_EQ(main.finished, 0);
    // No request reached a running controller, so the right was never asked for.
    EXPECT_EQ(elevation->prompts, 0);
}

TEST_F(ControllerTest, AFailedRestoreIsReportedAndServingGoesOn) {
    vantoria_test::TempDir temp;
    // Declared before `main`, so the service is still there while the controller that talks to it
    // shuts down.
    vantoria_devservice::DevService service(vantoria_devservice::seeded());
    auto keychain = std::make_shared<vantoria_test::MemoryKeychain>();
    const std::string root = temp / "data";
    // The session entry is keyed by the data folder, so `root` must be the same one given to the
    // harness below. With a different folder there would be no stale token to restore and no error
    // to report.
    keychain->set({"com.quellhaven.vantoria", root + "/central-session"}, R"({"token":"stale"})");
    controller::Services s = services({{"state", sending({{"type", "served"}})}});
    s.open_accounts =
        vantoria_test::accounts_with(vantoria_devservice::client_settings(service, keychain));
    MainThread main(std::move(s), root);
    main.post({{"action", "state"}, {"id", 0}});
    ASSERT_TRUE(main.run_until_finished(1));
    // The restore error precedes the answer to the first request, so waiting for one finished is
    // enough to see both.
    EXPECT_EQ(main.events, compact_all({{{"type", "error"},
                                         {"message", "Sessão expirada. Faça login novamente."},
                                         {"failure", {{"kind", "refused"}}}},
                                        {{"type", "served"}}}));
}

TEST_F(ControllerTest, TheRightIsAskedOnceBeforeTheFirstEventAndReleasedAtQuit) {
    // Empty at first: the hook below needs a proxy that exists only once the harness is built. It
    // is filled before the first post, which is what leads to the prompt.
    std::optional<Proxy> proxy;
    // Posts the prompt through the same channel as the controller's events, so its place in
    // `main.events` shows when it happened.
    elevation->on_prompt = [&] { (void)proxy->post(Emit{{{"type", "prompt"}}}); };
    elevation->answers = {-60006};  // the user cancels the prompt: the request still runs
    MainThread main(services({{"state", sending({{"type", "state"}})}}));
    proxy = main.proxy();
    main.post({{"action", "state"}, {"id", 0}});
    ASSERT_TRUE(main.run_until_finished(1));
    main.post({{"action", "install"}, {"id", 1}});
    ASSERT_TRUE(main.run_until_finished(2));
    // Two requests but one prompt: a refusal is remembered too, and the install does not ask
    // again.
    EXPECT_EQ(elevation->prompts, 1);
    EXPECT_EQ(main.events[0], R"({"type":"prompt"})");
    EXPECT_EQ(main.events[1], R"({"type":"state"})");
    // Refused, so nothing is held and nothing is released at quit.
    main.post({{"action", "quit"}});
    ASSERT_TRUE(main.run_until([&] { return main.exited; }));
    EXPECT_EQ(elevation->releases, 0);
}

TEST_F(ControllerTest, AHeldRightIsReleasedWhenTheQuitFindsNoJob) {
    MainThread main(services());
    main.post({{"action", "state"}, {"id", 0}});
    ASSERT_TRUE(main.run_until_finished(1));
    EXPECT_EQ(elevation->prompts, 1);
    // No job is running, so the window closes at once and `exited` can be checked without running
    // the loop.
    main.close_window();
    EXPECT_TRUE(main.exited);
    EXPECT_EQ(main.releases, 1);
    // The harness counts that a release took place at exit, while the double counts the right
    // actually given back. In the refused case above the double's count stays 0.
    EXPECT_EQ(elevation->releases, 1);
    EXPECT_EQ(rx_prepare_authorization(), 0);  // asks again after the release
    EXPECT_EQ(elevation->prompts, 2);
}

namespace {

// A command that asks a question and reports the answer.
controller::CommandHandler asking(std::vector<controller::Button> buttons) {
    // The buttons are copied into the handler. If `ask` fails, TRY returns the error at once and
    // no "answered" event is sent.
    return [buttons](controller::App& app, const Json&,
                     const controller::ControlHandle&) -> vantoria_core::Result<void> {
        auto chosen = TRY(app.ask("Pergunta", "Descrição", buttons));
        app.send({{"type", "answered"}, {"choice", chosen}});
        return {};
    };
}

}  // namespace

// A question's answer is the id of the chosen button, whatever its label reads; a label, or any
// text that is none of its ids, answers it as its cancel button.
TEST_F(ControllerTest, TheFakePageAnswersQuestionsThroughConfirmationReply) {
    struct Case {
        const char* name;
        std::vector<controller::Button> buttons;
        // What the page replies with. Null means the reply has no "choice" key at all, not a key
        // holding null.
        Json choice;
        const char* answer;
    } cases[] = {
        {"Portuguese labels",
         {{"yes", "Sim"}, {"no", "Não"}, controller::cancel_button()},
         "no",
         "no"},
        {"other labels",
         {{"yes", "Yes"}, {"no", "Não, obrigado"}, {"cancel", "Desistir"}},
         "no",
         "no"},
        {"a label for an answer",
         {{"yes", "Sim"}, {"no", "Não"}, controller::cancel_button()},
         "Não",
         "cancel"},
        {"no choice", {{"yes", "Sim"}, controller::cancel_button()}, nullptr, "cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each row, because the handler is tied to that row's buttons.
        MainThread main(services({{"configure", asking(c.buttons)}}));
        // Plays the page: it gets the question event and returns the fields of the reply. It also
        // checks that the buttons are shown with their ids and labels in the order they were
        // given.
        main.answer = [&](const Json& event) -> std::optional<Json> {
            EXPECT_EQ(event.at("title"), "Pergunta");
            EXPECT_EQ(event.at("description"), "Descrição");
            Json shown = Json::array();
            for (const auto& button : c.buttons)
                shown.push_back({{"id", button.id}, {"label", button.label}});
            EXPECT_EQ(event.at("buttons"), shown);
            return c.choice.is_null() ? Json::object() : Json{{"choice", c.choice}};
        };
        main.post({{"action", "configure"}, {"id", 5}});
        ASSERT_TRUE(main.run_until_finished(1));
        // Only the last event is compared, since the question itself comes before it.
        EXPECT_EQ(main.events.back(), compact({{"type", "answered"}, {"choice", c.answer}}));
    }
}

TEST_F(ControllerTest, AWrongTokenLeavesTheQuestionOpenAndTheRightOneAnswersIt) {
    // No `answer` function is set here, so the question stays open until the test replies by hand.
    MainThread main(
        services({{"configure", asking({{"yes", "Sim"}, controller::cancel_button()})}}));
    main.post({{"action", "configure"}, {"id", 5}});
    ASSERT_TRUE(main.run_until([&] { return main.dispatcher().dialog_pending(); }));
    // The question is the latest event while its dialog is pending. It carries the token that a
    // reply must repeat.
    Json question = Json::parse(main.events.back());
    main.post({{"action", "confirmationReply"}, {"token", "not-the-token"}, {"choice", "yes"}});
    // Gives the wrong reply time to do damage before checking that the question is still open and
    // the job unfinished.
    main.run_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(main.dispatcher().dialog_pending());
    EXPECT_EQ(main.finished, 0);
    main.post({{"action", "confirmationReply"}, {"token", question["token"]}, {"choice", "yes"}});
    ASSERT_TRUE(main.run_until_finished(1));
    EXPECT_EQ(main.events.back(), R"({"choice":"yes","type":"answered"})");
}

TEST_F(ControllerTest, FolderPicksComeBackAndACancelledPickerEndsTheRequestAsCancelled) {
    MainThread main(services({{"backup",
                               [](controller::App& app, const Json&,
                                  const controller::ControlHandle&) -> vantoria_core::Result<void> {
                                   // A cancelled picker makes `pick` fail. TRY hands that failure
                                   // up as the result of the command, and it becomes the
                                   // "cancelled" event.
                                   auto folder = TRY(app.pick("Onde?", "/Volumes/Start"));
                                   app.send({{"type", "picked"}, {"folder", folder}});
                                   return {};
                               }}}));
    // Used in order, one for each pick: the first request gets a folder and the second a cancelled
    // picker.
    main.folders = {"/Volumes/Libraries", std::nullopt};
    main.post({{"action", "backup"}, {"id", 1}});
    ASSERT_TRUE(main.run_until_finished(1));
    main.post({{"action", "backup"}, {"id", 1}});
    ASSERT_TRUE(main.run_until_finished(2));
    EXPECT_EQ(main.events, compact_all({pre_event(1),
                                        {{"type", "picked"}, {"folder", "/Volumes/Libraries"}},
                                        pre_event(1),
                                        {{"type", "cancelled"}}}));
    // The picker shows the title in the user's language, so the expected text goes through the
    // same lookup instead of being written out.
    std::string title = locale::text("Onde?");
    EXPECT_EQ(main.folder_requests,
              (std::vector<std::string>{title + "|/Volumes/Start", title + "|/Volumes/Start"}));
}

// The window closes while the first question is open. That question is answered "cancel", the
// handler goes on to its end, and its last checkpoint reports the cancellation. The program exits
// only when the job has finished.
TEST_F(ControllerTest, QuitWithAQuestionOpenCancelsTheJobAndExitsAtItsFinished) {
    MainThread main(
        services({{"install",
                   [](controller::App& app, const Json&,
                      const controller::ControlHandle& control) -> vantoria_core::Result<void> {
                       const std::vector<controller::Button> buttons = {
                           {"yes", "Sim"}, controller::cancel_button()};
                       auto first = TRY(app.ask("Primeira", "", buttons));
                       // Asked while quitting: answered at once, nothing shown.
                       auto second = TRY(app.ask("Segunda", "", buttons));
                       // The picker is still shown while quitting.
                       auto folder = app.pick("Pasta", "/");
                       // `folder` is not unwrapped with TRY, so a failed pick would be reported in
                       // this event instead of ending the handler early.
                       app.send({{"type", "answers"},
                                 {"first", first},
                                 {"second", second},
                                 {"folder", folder ? *folder : folder.error().text()}});
                       // The cancel request takes effect here: the checkpoint fails, and that
                       // failure becomes the job's result.
                       return control->checkpoint();
                   }}}));
    main.folders = {"/Volumes/X"};
    main.post({{"action", "install"}, {"id", 6}});
    // The question must be on screen before the window is closed, otherwise the quit could arrive
    // before there is anything to cancel.
    ASSERT_TRUE(main.run_until([&] { return main.dispatcher().dialog_pending(); }));
    // A discard queued during the quit is never started.
    main.post({{"action", "cancelTransfer"}, {"discard", true}, {"id", 6}});
    main.close_window();
    // A running job holds the exit back, unlike the close without a job, which exits at once.
    EXPECT_FALSE(main.exited);
    ASSERT_TRUE(main.run_until([&] { return main.exited; }));
    EXPECT_EQ(main.finished, 1);
    // Runs on after the exit. If the queued discard were started, it would raise the count to 2.
    main.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(main.finished, 1);
    // The pre-event, the first question, the answers, the state and the error. The second question
    // leaves no event because it was never shown.
    ASSERT_EQ(main.events.size(), 5u);
    // Searched for the title rather than compared whole, because the question also carries a token
    // the test cannot know beforehand.
    EXPECT_NE(main.events[1].find(R"("title":"Primeira")"), std::string::npos) << main.events[1];
    EXPECT_EQ(main.events[2], compact({{"type", "answers"},
                                       {"first", "cancel"},
                                       {"second", "cancel"},
                                       {"folder", "/Volumes/X"}}));
    EXPECT_EQ(main.events[3], compact(signed_out_state()));
    EXPECT_EQ(
        main.events[4],
        compact(failure_event("error", "install", controller::job_cancelled_message, "cancelled")));
    EXPECT_EQ(main.folder_requests, std::vector<std::string>{locale::text("Pasta") + "|/"});
    EXPECT_EQ(main.releases, 1);
}

TEST_F(ControllerTest, PauseHoldsTheJobAtItsCheckpointUntilResumed) {
    // Atomic because the controller thread counts while the test reads. It is declared before
    // `main` so that it outlives the handler that refers to it.
    std::atomic<int> passed{0};
    MainThread main(
        services({{"install",
                   [&](controller::App& app, const Json&,
                       const controller::ControlHandle& control) -> vantoria_core::Result<void> {
                       app.send({{"type", "started"}});
                       // With at least 200 microseconds a turn the loop takes 0.4 seconds or more,
                       // which leaves time for the pause to arrive in the middle.
                       for (int i = 0; i < 2000; ++i) {
                           TRY(control->checkpoint());
                           ++passed;
                           std::this_thread::sleep_for(std::chrono::microseconds(200));
                       }
                       return {};
                   }}}));
    main.post({{"action", "install"}, {"id", 1}});
    // The pre-event and "started": from here on the handler is known to be running.
    ASSERT_TRUE(main.run_until([&] { return main.events.size() == 2; }));
    main.post({{"action", "pauseTransfer"}});
    // The third event confirms the pause, so the count below is taken after it.
    ASSERT_TRUE(main.run_until([&] { return main.events.size() == 3; }));
    int held = passed.load();
    main.run_for(std::chrono::milliseconds(50));
    // One more is allowed, because the job may have passed its checkpoint just before the pause
    // and not yet counted that turn.
    EXPECT_LE(passed.load(), held + 1);
    main.post({{"action", "resumeTransfer"}});
    ASSERT_TRUE(main.run_until_finished(1));
    // The job resumed where it was held: the full 2000 turns, none skipped or repeated.
    EXPECT_EQ(passed.load(), 2000);
    EXPECT_EQ(since(main, 2), (std::vector<std::string>{R"({"paused":true,"type":"paused"})",
                                                        R"({"paused":false,"type":"paused"})"}));
}

// The default commands are the real ones. With offline accounts an install gets as far as the
// connection and fails there with kind "transport", rather than pretending to succeed.
TEST_F(ControllerTest, TheDefaultServicesPretendNothing) {
    controller::Services s = controller::default_services();
    s.open_accounts = vantoria_test::offline_accounts();
    MainThread main(std::move(s));
    main.post({{"action", "state"}, {"id", 0}});
    main.post({{"action", "install"}, {"id", 2}});  // dropped: a job runs
    ASSERT_TRUE(main.run_until_finished(1));
    main.post({{"action", "install"}, {"id", 2}});
    // The count reaches 2 with this install, so the dropped one produced no finished of its own,
    // and no events either.
    ASSERT_TRUE(main.run_until_finished(2));
    EXPECT_EQ(
        main.events,
        compact_all({signed_out_state(), pre_event(2), signed_out_state(),
                     failure_event("error", "install", central::connection_message, "transport")}));
}
