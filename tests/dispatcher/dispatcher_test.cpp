/*
 * Drives the Dispatcher from both sides: the tests send it page commands and controller messages,
 * then read what it pushed to the page, which effects it called and which requests it queued. A
 * command becomes a request with its own control, and the job counts as running until Finished is
 * handled. Questions travel with a reply channel, which is answered by a page reply carrying the
 * right token, by a cancel, or by a page reload. The tests run in one thread and handle() acts
 * before it returns, so results are checked right after each call.
 */
#include "desktop/src/dispatcher/dispatcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/locale/locale.hpp"

using namespace vantoria_desktop;
using vantoria_core::json::Json;
using vantoria_desktop::dispatcher::Dispatcher;

namespace {

// Records what the dispatcher does outside itself. Pushed events and calls are kept in separate
// lists, so the order between an event and a call cannot be read from here.
struct FakeEffects : dispatcher::Effects {
    std::vector<Json> pushed;
    std::vector<std::string> calls;  // "pick <title> <initial>", "open", "release", "exit"
    // Left empty, the picker behaves as if the user chose no folder.
    std::optional<std::string> picked;
    // Success unless a test sets a failure.
    vantoria_core::Result<void> open_result;

    void push(Json event) override { pushed.push_back(std::move(event)); }
    std::optional<std::string> pick_folder(const std::string& title,
                                           const std::string& initial) override {
        calls.push_back("pick " + title + " " + initial);
        return picked;
    }
    vantoria_core::Result<void> open_purchase() override {
        calls.push_back("open");
        return open_result;
    }
    void release_authorization() override { calls.push_back("release"); }
    void exit() override { calls.push_back("exit"); }
};

// A dialog as the controller sends it, with the receiving end of its reply channel.
struct Asked {
    // The test keeps this end, while the sending end sits in the dialog until the dispatcher takes
    // it over.
    bridge::Receiver<Json> answer;
    Dialog dialog;
};

// Both ends must be moved out: if a copy of the sender stayed here, dropping the dialog would not
// close the channel.
Asked ask(Json request) {
    auto [reply, answer] = bridge::channel<Json>();
    return {std::move(answer), Dialog{std::move(reply), std::move(request)}};
}

// The answer if one was sent, "closed" when the channel was dropped unanswered.
Json answer_of(bridge::Receiver<Json>& answer) {
    // recv() waits, so call this only once the dispatcher should have answered or dropped the
    // question.
    auto value = answer.recv();
    return value ? *value : Json("closed");
}

class DispatcherTest : public ::testing::Test {
  protected:
    // The test keeps the receiving end and so stands in for the controller. The dispatcher is
    // optional because its sender exists only once this body has made the channel.
    DispatcherTest() {
        auto [sender, receiver] = bridge::channel<controller::Request>();
        requests = std::move(receiver);
        dispatcher.emplace(effects, std::move(sender));
    }

    void command(Json value) { dispatcher->handle(Command{std::move(value)}); }
    void finish() { dispatcher->handle(Finished{}); }
    controller::Request next_request() {
        // Does not wait: the request must already be queued when the command has been handled.
        auto request = requests.try_recv();
        // Throws because the fatal gtest assertions work only in functions that return void.
        if (!request) throw std::runtime_error("no request was sent");
        return std::move(*request);
    }
    // Starts a job and returns its request.
    controller::Request start(Json value = {{"action", "install"}, {"id", 3}}) {
        command(std::move(value));
        return next_request();
    }
    // Shows a page question and returns its token.
    std::string show(Asked& asked) {
        dispatcher->handle(std::move(asked.dialog));
        // Reads the newest event, so this fits only questions that really reach the page. For
        // folder requests, or while quitting, nothing is pushed and the token would be missing or
        // an older one.
        return effects.pushed.back().at("token").get<std::string>();
    }

    // Declared before the dispatcher, which works on this same object, so that it is destroyed
    // after it.
    FakeEffects effects;
    bridge::Receiver<controller::Request> requests;
    std::optional<Dispatcher> dispatcher;
};

}  // namespace

TEST_F(DispatcherTest, RunsOneJobAtATimeAndDropsCommandsWhileOneRuns) {
    // The nested extra member shows that the command reaches the controller whole, not only the
    // members the dispatcher knows.
    Json install = {{"action", "install"}, {"id", 3}, {"extra", {1, 2}}};
    auto request = start(install);
    EXPECT_EQ(request.command, install);
    EXPECT_TRUE(request.control->checkpoint());
    // Neither queued nor answered: an install during a job vanishes, as the empty event list at
    // the end confirms.
    command({{"action", "repair"}, {"id", 4}});
    EXPECT_FALSE(requests.try_recv());
    finish();
    EXPECT_FALSE(dispatcher->job_running());
    EXPECT_FALSE(requests.try_recv());  // the dropped command never runs
    // Anything that is not a main-thread action starts a job, also a non-object.
    EXPECT_EQ(start(Json::array({1})).command, Json::array({1}));
    EXPECT_TRUE(effects.pushed.empty());
}

TEST_F(DispatcherTest, SignInStepsAndAccountCommandsWhileAJobRunsAreAnsweredNotRun) {
    start({{"action", "uninstall"}, {"id", 2}});
    const Json busy = dispatcher::job_running_message;
    // Sign-in and account commands get an answer, in two shapes: account ones as an accountResult
    // with an error step, the others as a plain error. "Account" with a capital is no account
    // command and is dropped like install.
    struct Case {
        const char* action;
        Json answer;  // null: dropped without a word
    } cases[] = {
        {"accountResetRequest",
         {{"type", "accountResult"}, {"step", "error"}, {"operation", "accountResetRequest"}}},
        {"accountProfileLoad",
         {{"type", "accountResult"}, {"step", "error"}, {"operation", "accountProfileLoad"}}},
        {"login", {{"type", "error"}, {"operation", "login"}}},
        {"verify", {{"type", "error"}, {"operation", "verify"}}},
        {"resendCode", {{"type", "error"}, {"operation", "resendCode"}}},
        {"cancelVerification", {{"type", "error"}, {"operation", "cancelVerification"}}},
        {"logout", {{"type", "error"}, {"operation", "logout"}}},
        {"install", nullptr},
        {"Account", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // Events pile up across cases, and the comparison below covers the whole list.
        effects.pushed.clear();
        command({{"action", c.action}, {"id", 0}, {"email", "ana@example.com"}});
        EXPECT_FALSE(requests.try_recv());
        if (c.answer.is_null()) {
            EXPECT_TRUE(effects.pushed.empty());
        } else {
            Json expected = c.answer;
            // The message is the same for each answered case, so the table leaves it out.
            // Comparing whole events also shows that the id and email of the command are not
            // echoed.
            expected["message"] = busy;
            EXPECT_EQ(effects.pushed, std::vector<Json>{expected});
        }
    }
    finish();
    EXPECT_FALSE(requests.try_recv());  // a refused command is not run later either
    effects.pushed.clear();
    // The same command that was refused above starts a job once none is running.
    EXPECT_EQ(start({{"action", "accountResetRequest"}}).command.at("action"),
              "accountResetRequest");
    EXPECT_TRUE(effects.pushed.empty());
}

// The page's own state read (at its load, at the window's focus) holds the first command the user
// gives meanwhile, which runs once the read has ended; what follows it is answered as busy.
TEST_F(DispatcherTest, WhatTheUserAsksDuringThePagesStateReadRunsAfterIt) {
    const Json login = {{"action", "login"}, {"id", 0}, {"email", "ana@example.com"}};
    for (const char* read : {"state", "refreshState"}) {
        SCOPED_TRACE(read);
        effects.pushed.clear();
        start({{"action", read}, {"id", 0}});
        // The read that runs brings the state, to a page loaded meanwhile too.
        command({{"action", "refreshState"}, {"id", 0}});
        // A second read is absorbed without an answer and does not take the place kept for a held
        // command.
        command({{"action", "state"}, {"id", 0}});
        // This one is held, so nothing is pushed for it. The place is now taken: the account
        // command after it is refused with an answer, and the install is dropped silently.
        command(login);
        command({{"action", "accountResetRequest"}, {"id", 0}});
        command({{"action", "install"}, {"id", 3}});
        EXPECT_FALSE(requests.try_recv());
        // Exactly one event: the login must not be reported as busy, since it will still run.
        EXPECT_EQ(effects.pushed,
                  (std::vector<Json>{{{"type", "accountResult"},
                                      {"step", "error"},
                                      {"operation", "accountResetRequest"},
                                      {"message", dispatcher::job_running_message}}}));
        // Ending the read starts the held command within the same call, so a job is running again
        // and a second finish() is needed to become idle.
        finish();
        auto held = next_request();
        EXPECT_EQ(held.command, login);
        EXPECT_TRUE(held.control->checkpoint());
        EXPECT_TRUE(dispatcher->job_running());
        finish();
        EXPECT_FALSE(requests.try_recv());
        EXPECT_FALSE(dispatcher->job_running());
    }
    // A quit during the read ends the application, the held command unrun.
    start({{"action", "state"}, {"id", 0}});
    command(login);
    // Quitting also clears the held login; otherwise the finish() below would start it instead of
    // exiting.
    command({{"action", "quit"}, {"id", 0}});
    finish();
    EXPECT_FALSE(requests.try_recv());
    EXPECT_EQ(effects.calls, (std::vector<std::string>{"release", "exit"}));
}

// A reload of the page: the question the old page showed is answered as dismissed, so the job
// goes on, and the new page gets the last state document at once.
TEST_F(DispatcherTest, APageLoadDismissesTheQuestionAndHandsTheLastState) {
    dispatcher->page_replaced();
    dispatcher->page_loaded();
    EXPECT_TRUE(effects.pushed.empty());  // the first load: nothing to hand over yet

    start({{"action", "uninstall"}, {"id", 3}});
    const Json document = {{"authenticated", true}, {"email", "ana@example.com"}};
    dispatcher->handle(Emit{{{"type", "state"}, {"state", {{"authenticated", false}}}}});
    // A done event carries a state document too, and being later it replaces the one before it.
    dispatcher->handle(Emit{{{"type", "done"}, {"id", 3}, {"state", document}}});
    // Here state is a string, so it must not overwrite the remembered document, though the event
    // itself is kept as the last progress.
    dispatcher->handle(Emit{{{"type", "progress"}, {"id", 3}, {"state", "not a document"}}});
    auto question = ask({{"kind", "confirmUninstall"}, {"title", "T"}});
    show(question);
    effects.pushed.clear();
    dispatcher->page_loaded();  // a first load that ends late leaves the question open
    EXPECT_TRUE(dispatcher->dialog_pending());
    EXPECT_TRUE(effects.pushed.empty());

    // What differs from the load above is page_replaced(): it marks the old page as gone, and with
    // it the only place where the question could be answered.
    dispatcher->page_replaced();
    dispatcher->page_loaded();
    EXPECT_EQ(answer_of(question.answer), "cancel");
    EXPECT_FALSE(dispatcher->dialog_pending());
    // The document is the one from the done event. The progress gains the running job's action as
    // its operation, and the question is not shown again.
    EXPECT_EQ(effects.pushed, (std::vector<Json>{{{"type", "state"}, {"state", document}},
                                                 {{"type", "progress"},
                                                  {"id", 3},
                                                  {"state", "not a document"},
                                                  {"operation", "uninstall"}}}));
    EXPECT_TRUE(dispatcher->job_running());  // the job itself ends as a dismissed question ends it
}

// A page loaded while a job runs (a reload, a web process started afresh) gets the job's last
// progress and its pause, so that it shows the dock and its buttons act; once the job has ended,
// or for the next job before its first progress, only the state.
TEST_F(DispatcherTest, APageLoadedWhileAJobIsPausedGetsItsProgressAndItsPause) {
    const Json state = {{"type", "state"}, {"state", {{"authenticated", true}}}};
    // Sent before any job exists: the state is remembered on its own and outlives the jobs below.
    dispatcher->handle(Emit{state});
    auto request = start({{"action", "install"}, {"id", 3}});
    const Json first = {{"type", "progress"}, {"id", 3}, {"percent", 10}};
    const Json last = {{"type", "progress"}, {"id", 3}, {"percent", 40}, {"phase", "download"}};
    dispatcher->handle(Emit{first});
    // Only the newest progress is kept, so the 10 percent event is never replayed.
    dispatcher->handle(Emit{last});
    command({{"action", "pauseTransfer"}});
    effects.pushed.clear();

    dispatcher->page_replaced();
    dispatcher->page_loaded();
    Json handed = last;
    handed["operation"] = "install";
    // The order is part of the check: state first, then the progress, then the pause that applies
    // to it.
    EXPECT_EQ(effects.pushed,
              (std::vector<Json>{state, handed, {{"type", "paused"}, {"paused", true}}}));

    // Resumed, the next page shows the job running.
    command({{"action", "resumeTransfer"}});
    effects.pushed.clear();
    // With no question open, a load hands these over even without page_replaced() before it.
    dispatcher->page_loaded();
    EXPECT_EQ(effects.pushed, (std::vector<Json>{state, handed}));
    // A paused job would wait inside checkpoint(), so this may be read only after the resume.
    EXPECT_TRUE(request.control->checkpoint());  // the load left the job running

    finish();
    start({{"action", "uninstall"}, {"id", 4}});
    command({{"action", "pauseTransfer"}});
    effects.pushed.clear();
    dispatcher->page_loaded();
    // The 40 percent belonged to the finished install and must not appear under the uninstall,
    // which has reported nothing yet. Its pause is still handed over.
    EXPECT_EQ(effects.pushed, (std::vector<Json>{state, {{"type", "paused"}, {"paused", true}}}));
    finish();
    effects.pushed.clear();
    dispatcher->page_loaded();
    // The job ended while paused, and the pause ended with it.
    EXPECT_EQ(effects.pushed, std::vector<Json>{state});
}

TEST_F(DispatcherTest, PauseAndResumeActOnlyWhileAJobRuns) {
    // Without a job there is nothing to pause, and these must not be mistaken for commands that
    // start one.
    command({{"action", "pauseTransfer"}});
    command({{"action", "resumeTransfer"}});
    EXPECT_TRUE(effects.pushed.empty());
    EXPECT_FALSE(requests.try_recv());

    auto request = start();
    command({{"action", "pauseTransfer"}});
    command({{"action", "resumeTransfer"}});
    // One event for each command, pushed by the dispatcher itself without waiting for the
    // controller.
    ASSERT_EQ(effects.pushed.size(), 2u);
    EXPECT_EQ(effects.pushed[0], (Json{{"type", "paused"}, {"paused", true}}));
    EXPECT_EQ(effects.pushed[1], (Json{{"type", "paused"}, {"paused", false}}));
    EXPECT_TRUE(request.control->checkpoint());  // resumed: does not wait
}

TEST_F(DispatcherTest, CancelWithDiscardQueuesTheLastFollowUpAsAFreshJob) {
    command({{"action", "cancelTransfer"}, {"discard", true}, {"id", 7}});  // no job: nothing
    EXPECT_FALSE(requests.try_recv());

    auto request = start();
    // Both cancels ask for a follow-up, and the later one replaces the earlier: id 7 runs, id 5
    // never does.
    command({{"action", "cancelTransfer"}, {"discard", true}, {"id", 5}});
    command(
        {{"action", "cancelTransfer"}, {"discard", true}, {"id", 7}, {"deleteDownloads", true}});
    // The cancel shows at the job's next checkpoint, as an error with this text.
    EXPECT_EQ(request.control->checkpoint().error().text(), "Installation cancelled");
    // The follow-up waits for Finished, so it cannot overlap the job still winding down.
    EXPECT_FALSE(requests.try_recv());
    finish();
    auto follow_up = next_request();
    // Built anew from id and deleteDownloads; the discard flag and the original action are not
    // passed on.
    EXPECT_EQ(follow_up.command,
              (Json{{"action", "discardInstallation"}, {"id", 7}, {"deleteDownloads", true}}));
    // The old control stays cancelled, so a follow-up sharing it would stop at its first
    // checkpoint.
    EXPECT_NE(follow_up.control, request.control);
    EXPECT_TRUE(follow_up.control->checkpoint());
    finish();
    EXPECT_FALSE(requests.try_recv());  // only the second follow-up ran
    EXPECT_TRUE(effects.pushed.empty());
}

TEST_F(DispatcherTest, CancelWithoutDiscardCopiesNothingAndMissingMembersAreNull) {
    start();
    // Only the boolean true asks for a discard; the string "true" does not, so no follow-up is
    // queued.
    command({{"action", "cancelTransfer"}, {"discard", "true"}});
    finish();
    EXPECT_FALSE(requests.try_recv());
    start();
    // The absent members arrive as explicit nulls, so the controller finds both keys in either
    // case.
    command({{"action", "cancelTransfer"}, {"discard", true}});
    finish();
    EXPECT_EQ(
        next_request().command,
        (Json{{"action", "discardInstallation"}, {"id", nullptr}, {"deleteDownloads", nullptr}}));
}

namespace {

// The buttons of a question: {id, label} for each pair.
Json buttons(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Starting from an array keeps an empty list an array; a default Json would be null.
    Json listed = Json::array();
    for (const auto& [id, label] : pairs)
        listed.push_back({{"id", id}, {"label", label}});
    return listed;
}
const Json yes_no = buttons({{"yes", "Sim"}, {"no", "Não"}});
const Json uninstall_buttons = buttons({{"uninstall", "Desinstalar"}, {"cancel", "Cancelar"}});

}  // namespace

TEST_F(DispatcherTest, CancelAnswersThePendingQuestionWithItsCancelButton) {
    auto request = start();
    auto asked = ask({{"kind", "ask"}, {"title", "T"}, {"buttons", yes_no}});
    show(asked);
    command({{"action", "cancelTransfer"}});
    // The answer is the fixed word "cancel", although this question offers only yes and no.
    EXPECT_EQ(answer_of(asked.answer), "cancel");
    EXPECT_FALSE(dispatcher->dialog_pending());
    EXPECT_FALSE(request.control->checkpoint());
}

TEST_F(DispatcherTest, QuitWithoutAJobReleasesTheRightAndExitsAtOnce) {
    command({{"action", "quit"}});
    // Comparing the list as a whole pins the order: the authorization is released before the exit.
    EXPECT_EQ(effects.calls, (std::vector<std::string>{"release", "exit"}));
}

TEST_F(DispatcherTest, QuitDuringAJobCancelsItAndExitsAtItsFinished) {
    auto request = start();
    // Queues a follow-up, so that the end of the test can show the quit discarding it.
    command({{"action", "cancelTransfer"}, {"discard", true}, {"id", 2}});
    auto asked = ask({{"kind", "ask"}, {"title", "T"}, {"buttons", buttons({{"yes", "Sim"}})}});
    show(asked);
    // Closing the window takes the same path as the quit command: it cancels the job and answers
    // the open question.
    dispatcher->close_requested();
    EXPECT_EQ(answer_of(asked.answer), "cancel");
    EXPECT_FALSE(request.control->checkpoint());
    EXPECT_TRUE(dispatcher->quitting());
    // Nothing is released yet: the cancelled job is still running and both calls wait for its
    // Finished.
    EXPECT_TRUE(effects.calls.empty());

    // While quitting, events still reach the page, questions are answered "cancel" unseen,
    // and the folder picker is still shown.
    dispatcher->handle(Emit{{{"type", "progress"}}});
    auto question = ask({{"kind", "confirmUninstall"}, {"title", "T"}});
    // Handled directly rather than through show(), since no event is pushed and there is no token
    // to read.
    dispatcher->handle(std::move(question.dialog));
    // Even an uninstall question gets the bare word here, not the object with confirmed and
    // moveToTrash that a page reply produces.
    EXPECT_EQ(answer_of(question.answer), "cancel");
    effects.picked = "/tmp/x";
    auto folder = ask({{"kind", "folder"}});
    dispatcher->handle(std::move(folder.dialog));
    EXPECT_EQ(answer_of(folder.answer), "/tmp/x");
    ASSERT_EQ(effects.pushed.size(), 2u);  // the question shown before the quit, the progress
    // Passed on without an operation; that member is added only when a progress is replayed to a
    // newly loaded page.
    EXPECT_EQ(effects.pushed[1], (Json{{"type", "progress"}}));

    finish();
    EXPECT_EQ(effects.calls.back(), "exit");
    // The folder request above also recorded a call, so only the last two entries are compared.
    EXPECT_EQ(effects.calls[effects.calls.size() - 2], "release");
    EXPECT_FALSE(requests.try_recv());  // the queued follow-up never runs
}

TEST_F(DispatcherTest, OnlyTheRightTokenAnswersAPendingQuestion) {
    start();
    // Two entries are malformed on purpose: the 3 is no object and "maybe" has no label. They are
    // left out, which leaves exactly the yes and no buttons. The description is an object and
    // passes through as it is.
    auto asked = ask({{"kind", "ask"},
                      {"title", "T"},
                      {"description", {{"x", 1}}},
                      {"buttons",
                       {{{"id", "yes"}, {"label", "Sim"}},
                        3,
                        {{"id", "maybe"}},
                        {{"id", "no"}, {"label", "Não"}}}}});
    std::string token = show(asked);
    EXPECT_TRUE(vantoria_core::random::is_uuid(token));
    // The kind "ask" reaches the page under another type name, confirmChoice.
    EXPECT_EQ(effects.pushed.back(), (Json{{"type", "confirmChoice"},
                                           {"token", token},
                                           {"title", "T"},
                                           {"description", {{"x", 1}}},
                                           {"buttons", yes_no}}));
    // A wrong token and a missing one are both ignored, and the question stays open for the right
    // reply.
    command({{"action", "confirmationReply"}, {"token", "wrong"}, {"choice", "yes"}});
    command({{"action", "confirmationReply"}, {"choice", "yes"}});
    EXPECT_TRUE(dispatcher->dialog_pending());
    command({{"action", "confirmationReply"}, {"token", token}, {"choice", "no"}});
    EXPECT_FALSE(dispatcher->dialog_pending());
    EXPECT_EQ(answer_of(asked.answer), "no");
}

TEST_F(DispatcherTest, ChoiceAgainstFallback) {
    // A plain question is answered with a button id, or "cancel" when the choice is none of them.
    // An uninstallation is answered with an object: a choice, if present, decides confirmed by
    // being "uninstall", and without one only the boolean true confirms. So choice "cancel" beside
    // confirmed true gives false, while its moveToTrash true is still passed on.
    struct Case {
        const char* name;
        // Selects the kind of the request, which alone decides the shape of the answer.
        bool uninstall;
        Json buttons;
        Json reply;  // members added to the confirmationReply
        Json expected;
    } cases[] = {
        {"a button", false, yes_no, {{"choice", "yes"}}, "yes"},
        {"a button's label", false, yes_no, {{"choice", "Sim"}}, "cancel"},
        {"not a button", false, yes_no, {{"choice", "Talvez"}}, "cancel"},
        {"confirmed, a question", false, yes_no, {{"choice", "X"}, {"confirmed", true}}, "cancel"},
        {"no buttons", false, Json::array(), {{"choice", "yes"}}, "cancel"},
        {"buttons not an array", false, "yes", {{"choice", "yes"}}, "cancel"},
        // A question is an uninstallation's by the request that asked it, not by its labels.
        {"a question with Desinstalar",
         false,
         uninstall_buttons,
         {{"choice", "uninstall"}},
         "uninstall"},
        {"an uninstallation, relabelled",
         true,
         buttons({{"uninstall", "Remove"}, {"cancel", "Keep"}}),
         {{"choice", "uninstall"}, {"moveToTrash", true}},
         {{"confirmed", true}, {"moveToTrash", true}}},
        {"an uninstallation, its label",
         true,
         uninstall_buttons,
         {{"choice", "Desinstalar"}},
         {{"confirmed", false}, {"moveToTrash", false}}},
        {"confirmed, no moveToTrash",
         true,
         uninstall_buttons,
         {{"confirmed", true}},
         {{"confirmed", true}, {"moveToTrash", false}}},
        {"the choice wins over confirmed",
         true,
         uninstall_buttons,
         {{"choice", "cancel"}, {"confirmed", true}, {"moveToTrash", true}},
         {{"confirmed", false}, {"moveToTrash", true}}},
        {"moveToTrash not a boolean",
         true,
         uninstall_buttons,
         {{"confirmed", true}, {"moveToTrash", "true"}},
         {{"confirmed", true}, {"moveToTrash", false}}},
        {"confirmed not true",
         true,
         uninstall_buttons,
         {{"confirmed", 1}},
         {{"confirmed", false}, {"moveToTrash", false}}},
    };
    // One job serves all cases, because answering a question does not end the job that asked it.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = {{"kind", c.uninstall ? "confirmUninstall" : "ask"},
                        {"title", "T"},
                        {"buttons", c.buttons}};
        auto asked = ask(request);
        std::string token = show(asked);
        // Buttons that are not an array reach the page as an empty one, so that no choice can
        // match.
        EXPECT_EQ(effects.pushed.back().at("buttons"),
                  c.buttons.is_array() ? c.buttons : Json::array());
        Json reply = c.reply;
        reply["action"] = "confirmationReply";
        // Added here because the token is new for each question and cannot stand in the table.
        reply["token"] = token;
        command(reply);
        EXPECT_EQ(answer_of(asked.answer), c.expected);
    }
}

TEST_F(DispatcherTest, ANewQuestionReleasesTheOneStillPending) {
    start();
    auto first = ask({{"kind", "ask"}});
    show(first);
    auto second = ask({{"kind", "confirmUninstall"}, {"buttons", uninstall_buttons}});
    std::string token = show(second);
    // Dropped without an answer, unlike the "cancel" that a cancel, quit or page reload sends.
    EXPECT_EQ(answer_of(first.answer), "closed");
    // Members missing from the request are pushed as null, and confirmUninstall keeps its name as
    // the event type.
    EXPECT_EQ(effects.pushed.back(), (Json{{"type", "confirmUninstall"},
                                           {"token", token},
                                           {"title", nullptr},
                                           {"description", nullptr},
                                           {"buttons", uninstall_buttons}}));
}

TEST_F(DispatcherTest, FolderRequestsUseTheirDefaultsAndAnswerNullWithoutAUtf8Path) {
    // A title or initial folder that is missing or not a string falls back to the default, and a
    // given title goes through the translation too. The picked path "/a\xff" is not valid UTF-8,
    // which JSON text requires, so it is answered as null like a dismissed picker.
    struct Case {
        const char* name;
        Json request;
        std::optional<std::string> picked;
        std::string call;
        Json expected;
    } cases[] = {
        {"defaults",
         {{"kind", "folder"}},
         "/Users/Shared/Lib",
         "pick " + locale::text("Escolha a pasta") + " /Users/Shared",
         "/Users/Shared/Lib"},
        {"given",
         {{"kind", "folder"}, {"title", "Onde?"}, {"initial", "/srv"}},
         std::nullopt,
         "pick " + locale::text("Onde?") + " /srv",
         nullptr},
        {"not strings",
         {{"kind", "folder"}, {"title", 1}, {"initial", false}},
         std::string("/a\xff"),
         "pick " + locale::text("Escolha a pasta") + " /Users/Shared",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        effects.calls.clear();
        effects.picked = c.picked;
        auto asked = ask(c.request);
        // No job was started: the picker is shown regardless, and its answer goes out before
        // handle() returns.
        dispatcher->handle(std::move(asked.dialog));
        EXPECT_EQ(effects.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(answer_of(asked.answer), c.expected);
    }
}

TEST_F(DispatcherTest, OtherKindsAreAnsweredNullAtOnce) {
    // The kinds are an unknown name, a missing one and a number, and the last request is no object
    // at all. Json(3) needs its parentheses, as braces could make it a one-element array.
    for (Json request : {Json{{"kind", "other"}}, Json::object(), Json{{"kind", 3}}, Json(3)}) {
        SCOPED_TRACE(request.dump());
        auto asked = ask(request);
        dispatcher->handle(std::move(asked.dialog));
        // A null was really sent; a dropped channel would read as "closed" here.
        EXPECT_EQ(answer_of(asked.answer), nullptr);
    }
    EXPECT_TRUE(effects.pushed.empty());
    EXPECT_TRUE(effects.calls.empty());
}

TEST_F(DispatcherTest, AGoneControllerIsReportedForJobsButNotForFollowUps) {
    start();
    command({{"action", "cancelTransfer"}, {"discard", true}, {"id", 1}});
    // Closing the receiving end makes later sends fail, as when the controller has ended.
    requests.close();
    finish();  // the follow-up cannot be sent: no event
    EXPECT_FALSE(dispatcher->job_running());
    EXPECT_TRUE(effects.pushed.empty());
    // The second round shows that a failed start leaves no job marked as running, which would
    // swallow the next command.
    for (int i = 0; i < 2; ++i) {
        command({{"action", "state"}, {"id", 0}});
        EXPECT_FALSE(dispatcher->job_running());
    }
    // The error names no operation, and each failed command gets its own.
    Json gone = {{"type", "error"}, {"message", dispatcher::controller_gone_message}};
    EXPECT_EQ(effects.pushed, (std::vector<Json>{gone, gone}));
}

TEST_F(DispatcherTest, OpenPurchaseReportsItsFailureAndLeavesTheJobAlone) {
    auto request = start();
    // The first opening succeeds and pushes nothing, so the single event checked below comes from
    // the second.
    command({{"action", "openPurchase"}, {"id", 9}});
    effects.open_result = vantoria_core::fail("Não foi possível abrir o navegador.");
    command({{"action", "openPurchase"}});
    EXPECT_EQ(effects.calls, (std::vector<std::string>{"open", "open"}));
    EXPECT_EQ(effects.pushed,
              (std::vector<Json>{{{"type", "error"},
                                  {"message", "Não foi possível abrir o navegador."},
                                  {"failure", {{"kind", "message"}}}}}));
    // openPurchase is carried out at once even during a job, and its failure neither ends nor
    // cancels that job.
    EXPECT_TRUE(dispatcher->job_running());
    EXPECT_TRUE(request.control->checkpoint());
}

TEST_F(DispatcherTest, EmitIsPushedUnchangedAndActionsAreCaseSensitive) {
    dispatcher->handle(Emit{{{"type", "state"}, {"state", {{"a", 1}}}}});
    EXPECT_EQ(effects.pushed.back(), (Json{{"type", "state"}, {"state", {{"a", 1}}}}));
    command({{"action", "Quit"}});  // not "quit": a job
    EXPECT_TRUE(dispatcher->job_running());
    // No release or exit was called, which the lower-case action would have done at once with no
    // job running.
    EXPECT_TRUE(effects.calls.empty());
}
