/*
 * Drives a whole shell through its window, menu, page and dialogs, with the test standing where
 * the controller would. Scripts run in the page post commands, the dispatcher queues the accepted
 * ones, next_request reads them, and Finished or Emit messages travel back through the proxy. The
 * fixture has already taken the page's opening state command and ended its job, so a test begins
 * with no job running. A job command read from the queue then counts as running until Finished is
 * posted.
 */
#include <gtest/gtest.h>

#include "core/src/json/json.hpp"
#include "desktop/src/locale/locale.hpp"
#include "desktop/src/main/menu.hpp"
#include "tests/main/shell_fixture.hpp"

namespace vantoria_test {
namespace {

using vantoria_core::json::Json;
using namespace std::chrono_literals;

// What the native dialogs' buttons read in the language of the process.
std::vector<std::string> expected_picker_buttons() {
    const std::string& language = vantoria_desktop::locale::language();
    if (language == "pt") return {"Cancelar", "Abrir"};
    if (language == "es") return {"Cancelar", "Abrir"};
    return {"Cancel", "Open"};
}

TEST_F(ShellTest, WindowOpensAtItsInnerSizeAndKeepsItsMinimum) {
    auto& window = shell_->window();
    ASSERT_TRUE(
        gtk_testing::pump_until([&] { return gtk_testing::content_size(window).width == 1320; }));
    EXPECT_EQ(gtk_testing::content_size(window).width, 1320);
    EXPECT_EQ(gtk_testing::content_size(window).height, 900);
    EXPECT_EQ(gtk_testing::icon_size(window).width, 64);
    EXPECT_EQ(gtk_testing::icon_size(window).height, 64);

    // Both sides are asked below the minimum, so the content stops at 1000 by 586 instead of 400
    // by 300.
    gtk_testing::resize(window, 400, 300);
    gtk_testing::pump_until([&] { return gtk_testing::content_size(window).width < 1320; });
    EXPECT_EQ(gtk_testing::content_size(window).width, 1000);
    EXPECT_EQ(gtk_testing::content_size(window).height, 586);
}

TEST_F(ShellTest, MenuBarShowsTheTranslatedLabels) {
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;
    for (const auto& submenu : vantoria_desktop::menu_table(vantoria_desktop::locale::language())) {
        std::vector<std::string> labels;
        for (const auto& item : submenu.items)
            labels.push_back(item.label);
        expected.emplace_back(submenu.title, labels);
    }
    EXPECT_EQ(gtk_testing::menu_labels(shell_->window()), expected);
}

// The fixture's exit callback only counts, so one shell can be asked to quit three times. Waiting
// for each count before the next request ties every exit to its own route.
TEST_F(ShellTest, CtrlQTheQuitItemAndTheCloseButtonAllQuit) {
    gtk_testing::press_shortcut(shell_->window(), 'q');
    ASSERT_TRUE(gtk_testing::pump_until([&] { return exits_ == 1; }));
    ASSERT_TRUE(gtk_testing::choose_menu_item(
        shell_->window(),
        vantoria_desktop::menu_table(vantoria_desktop::locale::language())[0].items[0].label));
    ASSERT_TRUE(gtk_testing::pump_until([&] { return exits_ == 2; }));
    gtk_testing::request_close(shell_->window());
    ASSERT_TRUE(gtk_testing::pump_until([&] { return exits_ == 3; }));
    EXPECT_EQ(releases_, 3);  // the right is given back before every exit
    EXPECT_TRUE(gtk_testing::visible(shell_->window()));
}

// next_request takes the install command without ending it, so the close request finds a job
// running. It marks the dispatcher as quitting and cancels the job, but the exit is held until
// Finished arrives.
TEST_F(ShellTest, WithAJobRunningTheWindowStaysUntilItsFinished) {
    eval("window.ipc.postMessage(JSON.stringify({action: 'install', id: 3}))");
    auto request = next_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, Json::parse(R"({"action":"install","id":3})"));

    gtk_testing::request_close(shell_->window());
    gtk_testing::pump_until([&] { return shell_->dispatcher().quitting(); });
    EXPECT_TRUE(shell_->dispatcher().quitting());
    EXPECT_EQ(exits_, 0);
    EXPECT_TRUE(gtk_testing::visible(shell_->window()));
    auto checkpoint = request->control->checkpoint();
    ASSERT_FALSE(checkpoint);
    EXPECT_EQ(checkpoint.error().text(), vantoria_core::pipeline::cancelled_message);

    post(vantoria_desktop::Finished{});
    EXPECT_TRUE(gtk_testing::pump_until([&] { return exits_ == 1; }));
}

TEST_F(ShellTest, PagePostsReachTheDispatcherAndEventsReachThePage) {
    EXPECT_EQ(first_request_->command, Json::parse(R"({"action":"state","id":0})"));
    // eval returns results as JSON, hence the quotes. The page copied the value in its first
    // script, so the language had to be set before the page's own scripts ran.
    EXPECT_EQ(eval("window.languageAtStart"), "\"" + vantoria_desktop::locale::language() + "\"");

    post(vantoria_desktop::Emit{
        Json::parse(R"({"type":"paused","paused":true,"text":"açaí \"x\"\n"})")});
    ASSERT_TRUE(gtk_testing::pump_until([&] { return eval("window.received.length") == "1"; }));
    // The page sees the event exactly as pushed: compact, keys sorted.
    EXPECT_EQ(eval("JSON.stringify(window.received[0])"),
              vantoria_core::json::dump(
                  Json(R"({"paused":true,"text":"açaí \"x\"\n","type":"paused"})")));

    // Only whole JSON values of at most 8192 bytes count; a job command while one runs is dropped.
    eval("window.ipc.postMessage('{\"action\":\"x\"} trailing')");
    // Five bytes of JSON and 8187 spaces make exactly 8192, the largest accepted post. Its arrival
    // as the next request also shows that the malformed post before it was not queued.
    eval("window.ipc.postMessage('[1,2]' + ' '.repeat(8192 - 5))");
    auto array = next_request();
    ASSERT_TRUE(array);
    EXPECT_EQ(array->command, Json::parse("[1,2]"));
    // Ends the [1,2] job; otherwise the final post would be dropped because a job is running, and
    // the refusals below would prove nothing.
    finish_job();
    // Three bytes and 8190 spaces make 8193, one over the limit.
    eval("window.ipc.postMessage('[3]' + ' '.repeat(8192 - 2))");
    eval("window.ipc.postMessage(42)");
    // A key named twice is refused, not read with its last value.
    eval("window.ipc.postMessage('{\"action\":\"bogus\",\"action\":\"install\"}')");
    // A valid post closes the series: had one of the refused ones been queued, it would be read
    // here first.
    eval("window.ipc.postMessage('\"last\"')");
    auto last = next_request();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->command, Json("last"));
}

// The install job is left running, so both commands are turned away with the busy message. The
// account command gets an accountResult with step error, the login a plain error event.
TEST_F(ShellTest, ASignInOrAccountCommandDuringAJobIsAnsweredInThePage) {
    eval("window.ipc.postMessage(JSON.stringify({action: 'install', id: 3}))");
    ASSERT_TRUE(next_request());
    eval(
        "window.ipc.postMessage(JSON.stringify({action: 'accountResetRequest', id: 0, email: "
        "'a@b'}))");
    eval("window.ipc.postMessage(JSON.stringify({action: 'login', id: 0, email: 'a@b'}))");
    ASSERT_TRUE(gtk_testing::pump_until([&] { return eval("window.received.length") == "2"; }));
    const Json busy = vantoria_desktop::dispatcher::job_running_message;
    EXPECT_EQ(Json::parse(eval("window.received")),
              Json::array({{{"type", "accountResult"},
                            {"step", "error"},
                            {"operation", "accountResetRequest"},
                            {"message", busy}},
                           {{"type", "error"}, {"operation", "login"}, {"message", busy}}}));
    finish_job();
    EXPECT_FALSE(requests_.try_recv());  // neither runs later
}

TEST_F(ShellTest, OnlyThePageItselfMayLoad) {
    const int loads = served_["index.html"];
    eval("location.href = 'vt://localhost/other.html'");
    eval("document.getElementById('link').click()");
    eval("location.href = 'https://example.com/'");
    // A blocked navigation gives no signal to wait for, so a fixed time passes instead. The
    // fixture does hold other.html, and a request for it would raise its count.
    gtk_testing::pump_for(500ms);
    EXPECT_EQ(served_["other.html"], 0);
    EXPECT_EQ(shell_->web_view().address(), "vt://localhost/index.html");
    EXPECT_EQ(eval("document.getElementById('text').textContent"), "\"Vantoria\"");

    const int windows = gtk_testing::shown_windows();
    EXPECT_EQ(eval("window.open('vt://localhost/index.html') === null"), "true");
    gtk_testing::pump_for(300ms);
    EXPECT_EQ(gtk_testing::shown_windows(), windows);

    eval("location.reload()");
    ASSERT_TRUE(gtk_testing::pump_until([&] { return served_["index.html"] == loads + 1; }));
    auto request = next_request();  // the reloaded page's first command
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command, Json::parse(R"({"action":"state","id":0})"));
}

TEST_F(ShellTest, SchemeAnswersCarryOnlyTheirContentType) {
    files_["data.js"] = "1";
    // Synchronous requests let the script return both answers at once. The fixture's serve labels
    // every file it finds text/html, so data.js comes back with that type.
    const char* script = R"js(
        (function () {
          function probe(path) {
            var request = new XMLHttpRequest();
            request.open('GET', path, false);
            request.send();
            return [request.status, request.getAllResponseHeaders().trim(), request.responseText];
          }
          return JSON.stringify([probe('vt://localhost/data.js'), probe('vt://localhost/missing.js')]);
        })())js";
    // The script returns text that is already JSON and eval encodes it again, so the expected text
    // is dumped as a JSON string.
    EXPECT_EQ(eval(script),
              vantoria_core::json::dump(Json(
                  R"([[200,"content-type: text/html; charset=utf-8","1"],[404,"","Not found"]])")));
}

TEST_F(ShellTest, FolderPickerStartsWhereAskedAndReturnsTheChoice) {
    TempDir dir;
    std::vector<gtk_testing::DialogSeen> seen;
    std::optional<std::string> answer = dir.path();
    gtk_testing::answer_dialogs([&](const gtk_testing::DialogSeen&) { return answer; }, &seen);
    EXPECT_EQ(shell_->pick_folder("Escolha a pasta", "/tmp"), dir.path());
    // The answering function reads this variable by reference, so clearing it makes the next
    // dialog end without a choice.
    answer.reset();
    EXPECT_EQ(shell_->pick_folder("Onde?", dir.path()), std::nullopt);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].buttons, expected_picker_buttons());
    EXPECT_EQ(seen[0].title, "Escolha a pasta");
    EXPECT_EQ(seen[0].text, "Escolha a pasta") << "the question stands inside the picker too";
    EXPECT_EQ(seen[0].folder, "/tmp");
    EXPECT_EQ(seen[1].title, "Onde?");
    EXPECT_EQ(seen[1].text, "Onde?");
    EXPECT_EQ(seen[1].folder, dir.path());
}

// A page that posts the purchase link ten thousand times starts a few openings, one at a time,
// none of them on the main loop.
TEST_F(ShellTest, ThePurchaseLinkOpensOneAtATimeOffTheMainLoop) {
    eval(
        "for (var i = 0; i < 10000; i++) "
        "window.ipc.postMessage(JSON.stringify({action: 'openPurchase', id: 0}))");
    ASSERT_TRUE(gtk_testing::pump_until([&] { return purchase_openings_ > 0; }));
    // Until no opening starts any more (the stand-in holds the fixture).
    for (int seen = -1; seen != purchase_openings_;) {
        seen = purchase_openings_;
        gtk_testing::pump_for(std::chrono::milliseconds(500));
    }
    // A post that comes while an opening runs is dropped: the page's posts take a few seconds on
    // a loaded machine, so a few openings follow one another, never side by side.
    EXPECT_EQ(purchase_overlaps_, 0);
    // Openings last at least 200 ms and do not overlap, so 200 of them stand for at least 40
    // seconds.
    EXPECT_LE(purchase_openings_, 200);
    EXPECT_EQ(purchase_on_main_thread_, 0);
}

}  // namespace
}  // namespace vantoria_test
