// The built-in page in the real window and web view, with the test playing the controller: what a
// user meets while a job (the start-up sync, a download) runs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/src/json/json.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "desktop/src/platform/window/window.hpp"
#include "tests/support/display/display.hpp"

namespace vantoria_test {
namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;
using vantoria_core::json::Json;
using namespace std::chrono_literals;

Json signed_in_state() {
    return {{"authenticated", true},
            {"email", "ana@example.com"},
            {"accountID", "a3c1e0de-5f59-4b9e-9d43-3e4f1b2a7c10"},
            {"catalog", Json::array({{{"id", 1}, {"name", "Aurora Strings"}, {"version", "1.0"}},
                                     {{"id", 2}, {"name", "Luar Choir"}, {"version", "1.0"}}})},
            {"owned", {1, 2}},
            {"installed", Json::array()},
            {"activationPending", {2}}};
}

class PageWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_private_display();
        vantoria_desktop::ShellOptions options;
        options.exit = [] {};
        options.release_authorization = [] {};
        auto built = vantoria_desktop::Shell::build(std::move(options));
        ASSERT_TRUE(built) << built.error().text();
        shell_ = std::move(*built);
        requests_ = shell_->take_requests();
        // The page's "state" command is the start-up sync; the test keeps it running.
        std::optional<vantoria_desktop::controller::Request> first;
        ASSERT_TRUE(
            gtk_testing::pump_until([&] { return (first = requests_.try_recv()).has_value(); }));
        EXPECT_EQ(first->command.at("action"), "state");
        ASSERT_TRUE(shell_->dispatcher().job_running());
        // The end of the load hands the last state to the page again, which closes a dialog
        // open by then: the cases start once the load, pictures included, has ended.
        ASSERT_TRUE(
            gtk_testing::pump_until([&] { return !gtk_testing::loading(shell_->web_view()); }));
    }

    void TearDown() override { shell_.reset(); }

    std::string eval(const std::string& script) {
        return gtk_testing::evaluate(shell_->web_view(), script).value_or("<failed>");
    }
    // A loaded machine may take seconds to show what a push changes; a holding check ends at once.
    bool until(const std::string& condition) {
        return gtk_testing::pump_until([&] { return eval(condition) == "true"; });
    }
    void emit(Json event) {
        ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Emit{std::move(event)}));
    }
    // The window's X id; the page counts the keys it sees from then on.
    const std::string& window() {
        if (window_.empty()) {
            window_ = output_of("xdotool search --all --onlyvisible --pid " +
                                std::to_string(::getpid()) + " --name '^Vantoria$' | head -1");
            EXPECT_FALSE(window_.empty());
            if (!window_.empty()) window_.pop_back();
            eval(
                "window.__pressed = 0; document.addEventListener('keydown', function () { "
                "window.__pressed++; }, true)");
        }
        return window_;
    }
    // Presses keys in the window as a user does, and waits until the page has seen them.
    void press(const std::string& keys) {
        const std::string& id = window();
        ASSERT_FALSE(id.empty());
        const int before = std::stoi(eval("window.__pressed"));
        // The window is given the keyboard first: a loaded display may have moved it.
        output_of("xdotool windowfocus " + id + " key --clearmodifiers " + keys);
        ASSERT_TRUE(until("window.__pressed > " + std::to_string(before))) << keys;
    }
    // Types a text (no quotes in it, none of it secret) into a field of the page with the keyboard.
    void type(const std::string& field, const std::string& text) {
        const std::string& id = window();
        ASSERT_FALSE(id.empty());
        const std::string value = "document.getElementById('" + field + "').value";
        eval(value + " = ''; document.getElementById('" + field + "').focus()");
        output_of("xdotool windowfocus " + id + " type --clearmodifiers '" + text + "'");
        ASSERT_TRUE(until(value + " === " + Json(text).dump())) << eval(value);
    }
    // The next job request the dispatcher hands to the controller, waiting for it.
    std::optional<vantoria_desktop::controller::Request> next_request() {
        std::optional<vantoria_desktop::controller::Request> request;
        gtk_testing::pump_until([&] { return (request = requests_.try_recv()).has_value(); });
        return request;
    }
    // The controller ends the running job.
    void finish() { ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{})); }

    std::unique_ptr<vantoria_desktop::Shell> shell_;
    vantoria_desktop::bridge::Receiver<vantoria_desktop::controller::Request> requests_;
    std::string window_;
};

// What the user asks while the page reads the state, as the window opens and as it gets the focus
// back, waits for that read and is then sent: the form waits meanwhile, and the read's state
// (still signed out) leaves it waiting, with what the user typed.
TEST_F(PageWindowTest, ASignInPressedWhileThePageReadsTheStateIsSentOnceTheReadEnds) {
    const std::string waits =
        "document.getElementById('auth-submit').disabled && "
        "document.getElementById('auth-toggle').disabled && "
        "document.getElementById('auth-password').value === 'segredo'";
    const std::string form =
        "[document.getElementById('auth-submit').disabled, document.activeElement.id, "
        "document.getElementById('auth-password').value, "
        "document.getElementById('auth-error').textContent].join(' | ')";
    const Json signed_out = {{"type", "state"}, {"state", {{"authenticated", false}}}};
    {
        SCOPED_TRACE("as the window opens");
        type("auth-email", "ana@example.com");
        type("auth-password", "segredo");
        press("Return");
        ASSERT_TRUE(until(waits)) << eval(form);
        EXPECT_FALSE(requests_.try_recv());
        emit(signed_out);
        finish();
        auto login = next_request();
        ASSERT_TRUE(login);
        EXPECT_EQ(login->command, (Json{{"action", "login"},
                                        {"id", 0},
                                        {"email", "ana@example.com"},
                                        {"password", "segredo"},
                                        {"remember", false}}));
        EXPECT_TRUE(until(waits)) << eval(form);
        emit({{"type", "error"},
              {"operation", "login"},
              {"message", "E-mail ou senha incorretos."}});
        finish();
        ASSERT_TRUE(
            until("document.getElementById('auth-error').textContent !== '' && "
                  "!document.getElementById('auth-submit').disabled"));
        ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    }
    {
        SCOPED_TRACE("as the window gets the focus back");
        ASSERT_TRUE(vantoria_desktop::platform::window::open_display());
        auto other =
            vantoria_desktop::platform::window::Window::create({"Other", 300, 200, 300, 200});
        ASSERT_TRUE(other);
        (*other)->show();
        std::string other_id;
        ASSERT_TRUE(gtk_testing::pump_until([&] {
            other_id = output_of("xdotool search --all --onlyvisible --pid " +
                                 std::to_string(::getpid()) + " --name '^Other$' | head -1");
            return !other_id.empty();
        }));
        output_of("xdotool windowfocus " + other_id);
        ASSERT_TRUE(until("!document.hasFocus()"));
        eval("document.getElementById('auth-password').focus()");
        // The window gets the focus back, and the page reads the state; Entrar is pressed then.
        output_of("xdotool windowfocus " + window());
        auto refresh = next_request();
        ASSERT_TRUE(refresh);
        EXPECT_EQ(refresh->command.at("action"), "refreshState");
        press("Return");
        ASSERT_TRUE(until(waits)) << eval(form);
        EXPECT_FALSE(requests_.try_recv());
        finish();  // signed out, the refresh has nothing to show
        auto login = next_request();
        ASSERT_TRUE(login);
        EXPECT_EQ(login->command.at("action"), "login");
        emit({{"type", "state"}, {"state", signed_in_state()}});
        finish();
        EXPECT_TRUE(until("!document.body.classList.contains('signed-out')"));
    }
}

// A password recovery asked during the start-up sync is sent once it ends; a sign-in pressed while
// that request runs is refused on its own form, which stops waiting, and the panel stays usable.
TEST_F(PageWindowTest,
       ARecoveryDuringTheStartUpSyncWaitsForItAndASignInDuringTheRecoveryIsRefused) {
    eval("document.getElementById('auth-email').value = 'ana@example.com'");
    eval("document.getElementById('forgot-password').click()");
    eval("document.getElementById('recovery-submit').click()");
    ASSERT_TRUE(until("document.getElementById('recovery-submit').disabled"));
    EXPECT_FALSE(requests_.try_recv());
    finish();
    auto recovery = next_request();
    ASSERT_TRUE(recovery);
    EXPECT_EQ(recovery->command.at("action"), "accountResetRequest");
    emit({{"type", "accountResult"},
          {"step", "error"},
          {"operation", "accountResetRequest"},
          {"message", "Muitas tentativas. Aguarde um minuto."}});
    ASSERT_TRUE(until("document.getElementById('account-error').textContent !== ''"));
    EXPECT_EQ(eval("document.querySelectorAll('#account-panel button:disabled').length"), "0");
    eval("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");
    EXPECT_EQ(eval("document.getElementById('account-panel').hidden"), "true");

    // The recovery's job has not ended yet.
    eval("document.getElementById('auth-password').value = 'segredo'");
    eval("document.getElementById('auth-submit').click()");
    ASSERT_TRUE(until("document.getElementById('auth-error').textContent !== ''"));
    EXPECT_EQ(eval("document.getElementById('auth-submit').disabled"), "false");
    EXPECT_FALSE(requests_.try_recv());
}

// Each row: the events the controller sends, then a check in the page that must hold.
TEST_F(PageWindowTest, DialogsDockAndStatusLineBehaveUnderTheUsersHands) {
    emit({{"type", "state"}, {"state", signed_in_state()}});
    ASSERT_TRUE(until("!document.body.classList.contains('signed-out')"));
    const Json progress = {{"type", "progress"},  {"id", 2},          {"percent", 57},
                           {"phase", "download"}, {"message", "x"},   {"bytes", 5242880},
                           {"total", 10485760},   {"speed", 1048576}, {"eta", 61}};
    struct Case {
        const char* name;
        std::vector<Json> events;
        std::string setup;  // run before the check
        const char* check;
        const char* shown = nullptr;  // what the events show, awaited before the setup
    } cases[] = {
        {"focus sent behind an open dialog comes back to it",
         {{{"type", "paths"}, {"id", 2}, {"path", "/p"}}},
         "document.getElementById('logout').focus()",
         "document.getElementById('modal').contains(document.activeElement)",
         "!document.getElementById('modal').hidden"},
        // The event and the click in one script, so that the click comes right after the close
        // however slow the machine is.
        {"a click right after a state event closed the dialog is swallowed",
         {},
         "window.receive(" + Json{{"type", "state"}, {"state", signed_in_state()}}.dump() +
             "); document.querySelector('#grid .card-media').click()",
         "document.getElementById('modal').hidden && "
         "document.getElementById('product-details').hidden"},
        {"a paused job shows no speed",
         {progress, {{"type", "paused"}, {"paused", true}}},
         "",
         "document.getElementById('transfer-stats').textContent === '57% · 5.0 MB / 10.0 MB'"},
        {"a failed job's dock can be dismissed",
         {{{"type", "error"}, {"operation", "install"}, {"message", "Falha"}}},
         "document.getElementById('dismiss-transfer-notice').click()",
         "document.getElementById('transfer-panel').hidden"},
        {"the search box shows the focus",
         {},
         "document.getElementById('search').focus()",
         "getComputedStyle(document.querySelector('.search')).outlineStyle === 'solid'"},
        {"signing out empties the status line",
         {{{"type", "installationDiscarded"}, {"id", 2}, {"downloadsDeleted", true}},
          {{"type", "state"}, {"state", {{"authenticated", false}}}}},
         "",
         "document.getElementById('notice').textContent === ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Json& event : c.events)
            emit(event);
        gtk_testing::pump_for(300ms);  // the pushes reach the page
        if (c.shown) {
            ASSERT_TRUE(until(c.shown));
        }
        if (!c.setup.empty()) eval(c.setup);
        EXPECT_TRUE(until(c.check));
    }
}

// A reload (the only navigation a user could still start) while the job waits for the answer to
// an uninstall's question: the question ends as dismissed, the new page shows the signed-in
// account at once, and once the job has ended the next command reaches the controller.
TEST_F(PageWindowTest, AReloadDuringAQuestionDismissesItAndLeavesThePageUsable) {
    emit({{"type", "state"}, {"state", signed_in_state()}});
    ASSERT_TRUE(until("!document.body.classList.contains('signed-out')"));
    auto [reply, answers] = vantoria_desktop::bridge::channel<Json>();
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Dialog{
        std::move(reply),
        {{"kind", "confirmUninstall"}, {"title", "Desinstalar"}, {"description", "Aurora"}}}));
    ASSERT_TRUE(until("!document.getElementById('modal').hidden"));

    eval("location.reload()");
    std::optional<Json> answer;
    ASSERT_TRUE(gtk_testing::pump_until([&] { return (answer = answers.try_recv()).has_value(); }));
    EXPECT_EQ(*answer, "cancel");
    ASSERT_TRUE(gtk_testing::pump_until([&] {
        return eval(
                   "document.readyState === 'complete' && "
                   "!document.body.classList.contains('signed-out') && "
                   "document.getElementById('modal').hidden") == "true";
    }));

    // The controller ends the job as a dismissed question ends it; "Sair da conta" then runs.
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{}));
    ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    while (requests_.try_recv()) {
    }
    eval("document.getElementById('logout').click()");
    std::optional<vantoria_desktop::controller::Request> next;
    ASSERT_TRUE(gtk_testing::pump_until([&] { return (next = requests_.try_recv()).has_value(); }));
    EXPECT_EQ(next->command.at("action"), "logout");
}

// A right click in the page opens no menu of the toolkit's own (back, forward, reload).
TEST_F(PageWindowTest, ARightClickOpensNoMenu) {
    const std::string window =
        output_of("xdotool search --all --onlyvisible --pid " + std::to_string(::getpid()) +
                  " --name '^Vantoria$' | head -1");
    ASSERT_FALSE(window.empty());
    const int shown = gtk_testing::shown_windows();
    output_of("xdotool mousemove --window " + window.substr(0, window.size() - 1) +
              " 660 450 click 3");
    gtk_testing::pump_for(1s);
    EXPECT_EQ(gtk_testing::shown_windows(), shown);
}

// A failed "Abrir pasta": the controller's state event closes the path's dialog, then its error
// comes; the failure shows in a dialog over the drawer, not on the status line behind its shade.
TEST_F(PageWindowTest, AFailedFolderOpeningShowsItsFailureInFrontOfTheUser) {
    emit({{"type", "state"}, {"state", signed_in_state()}});
    ASSERT_TRUE(until("!document.body.classList.contains('signed-out')"));
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{}));
    ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    eval("document.querySelector('#grid .card-media').click()");
    ASSERT_TRUE(until("!document.getElementById('product-details').hidden"));
    emit({{"type", "paths"}, {"id", 1}, {"path", "/Users/Shared/Aurora"}});
    ASSERT_TRUE(until("!document.getElementById('modal').hidden"));
    eval("document.getElementById('confirm').click()");
    std::optional<vantoria_desktop::controller::Request> request;
    ASSERT_TRUE(
        gtk_testing::pump_until([&] { return (request = requests_.try_recv()).has_value(); }));
    ASSERT_EQ(request->command.at("action"), "openPath");

    emit({{"type", "state"}, {"state", signed_in_state()}});
    emit({{"type", "error"},
          {"operation", "openPath"},
          {"message", "Não foi possível concluir a operação (gio)"}});
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{}));
    EXPECT_TRUE(
        until("!document.getElementById('modal').hidden && "
              "document.getElementById('dialog-error').textContent !== '' && "
              "document.getElementById('notice').textContent === ''"));
    // The dialog lies above the drawer's shade: the point in the middle of it is the dialog's.
    EXPECT_EQ(eval("(function () { var r = document.querySelector('#modal .dialog')"
                   ".getBoundingClientRect(); return document.getElementById('modal').contains("
                   "document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)); })()"),
              "true");
}

// Shift+Tab pressed on the keyboard, as this WebKit delivers it to the page: the details drawer
// and each dialog keep the focus, backwards as forwards.
TEST_F(PageWindowTest, ShiftTabStaysInsideTheDrawerAndEveryDialog) {
    emit({{"type", "state"}, {"state", signed_in_state()}});
    ASSERT_TRUE(until("!document.body.classList.contains('signed-out')"));
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{}));
    ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    std::string window = output_of("xdotool search --all --onlyvisible --pid " +
                                   std::to_string(::getpid()) + " --name '^Vantoria$' | head -1");
    ASSERT_FALSE(window.empty());
    window.pop_back();
    output_of("xdotool windowfocus " + window);
    ASSERT_TRUE(gtk_testing::pump_until(
        [&] { return output_of("xdotool getwindowfocus") == window + "\n"; }));
    eval(
        "window.__keys = 0; document.addEventListener('keydown', function () { window.__keys++; "
        "})");

    struct Case {
        const char* name;
        std::string open;  // shows the trap
        const char* trap;  // the element that must keep the focus
        std::string close;
    } cases[] = {
        {"details drawer", "document.querySelector('#grid .card-media').click()", "product-details",
         "document.getElementById('details-close').click()"},
        {"folder dialog",
         "window.receive(" +
             Json{{"type", "paths"}, {"id", 1}, {"path", "/Users/Shared/Aurora"}}.dump() + ")",
         "modal", "document.getElementById('close').click()"},
        {"question",
         "window.receive(" +
             Json{{"type", "confirmChoice"},
                  {"token", "k"},
                  {"title", "Fechar Kontakt?"},
                  {"description", "x"},
                  {"buttons",
                   {{{"id", "closeAndContinue"}, {"label", "Fechar e continuar"}},
                    {{"id", "cancel"}, {"label", "Cancelar"}}}}}
                 .dump() +
             ")",
         "modal", "document.getElementById('close').click()"},
        {"uninstall question",
         "window.receive(" +
             Json{{"type", "confirmUninstall"},
                  {"token", "u"},
                  {"title", "Desinstalar biblioteca?"},
                  {"description", "x"},
                  {"buttons", Json::array()}}
                 .dump() +
             ")",
         "modal", "document.getElementById('close').click()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eval(c.open);
        const std::string trap = std::string("document.getElementById('") + c.trap + "')";
        ASSERT_TRUE(until("!" + trap + ".hidden && " + trap + ".contains(document.activeElement)"));
        // More presses than the trap has controls, so that the walk wraps at least once.
        for (int press = 1; press <= 6; ++press) {
            // The window is given the keyboard again first: a loaded display may have moved it.
            output_of("xdotool windowfocus " + window + " key --clearmodifiers shift+Tab");
            ASSERT_TRUE(until("window.__keys >= " + std::to_string(press)));
            EXPECT_TRUE(until(trap + ".contains(document.activeElement)"))
                << "press " << press << " left it for " << eval("document.activeElement.id");
        }
        eval("window.__keys = 0");
        eval(c.close);
        ASSERT_TRUE(until(trap + ".hidden"));
    }
}

// Real keys in the real window: after each kind of dialog, and after a button that disables
// itself as its job starts, the focus is on a control of the page (never on the body, from where
// Tab would not come back) and Tab and Shift+Tab go on from it.
TEST_F(PageWindowTest, TheKeyboardStaysOnThePageAfterEveryDialogAndADisabledButton) {
    {
        SCOPED_TRACE("Entrar pressed with Enter during the start-up sync, then refused");
        eval("document.getElementById('auth-email').value = 'ana@example.com'");
        eval("document.getElementById('auth-password').value = 'segredo'");
        eval("document.getElementById('auth-submit').focus()");
        press("Return");
        ASSERT_TRUE(until("document.getElementById('auth-submit').disabled"));
        finish();  // the sync ends and the sign-in starts
        auto login = next_request();
        ASSERT_TRUE(login);
        ASSERT_EQ(login->command.at("action"), "login");
        emit({{"type", "error"},
              {"operation", "login"},
              {"message", "E-mail ou senha incorretos."}});
        ASSERT_TRUE(until("document.getElementById('auth-error').textContent !== ''"));
        EXPECT_TRUE(
            until("document.hasFocus() && "
                  "document.getElementById('auth-form').contains(document.activeElement)"))
            << eval("document.activeElement.tagName + '#' + document.activeElement.id");
    }
    emit({{"type", "state"}, {"state", signed_in_state()}});
    ASSERT_TRUE(until("!document.body.classList.contains('signed-out')"));
    finish();
    ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    const std::string on_page = "document.hasFocus() && document.activeElement !== document.body";
    const std::string on_card =
        on_page +
        " && document.activeElement === document.querySelector('#grid .card:nth-child(2) "
        ".card-media')";
    const std::string focused =
        "document.hasFocus() + ' ' + document.activeElement.tagName + '#' + "
        "document.activeElement.id + '.' + document.activeElement.className";
    const auto tab_goes_on = [&] {
        press("shift+Tab");
        EXPECT_TRUE(until(on_page))
            << "Shift+Tab left it for " << eval("document.activeElement.id");
        press("Tab");
        EXPECT_TRUE(until(on_card)) << "Tab left it on " << eval(focused);
    };

    {
        SCOPED_TRACE("Instalar pressed with Enter");
        eval("document.querySelector('#grid .card:nth-child(2) .primary').focus()");
        press("Return");
        std::optional<vantoria_desktop::controller::Request> request;
        ASSERT_TRUE(gtk_testing::pump_until(
            [&] { return (request = requests_.try_recv()).has_value(); }, 20s));
        ASSERT_EQ(request->command.at("action"), "install");
        emit({{"type", "progress"},
              {"id", 1},
              {"percent", 0},
              {"phase", "scan"},
              {"message", "Preparando operação"}});
        ASSERT_TRUE(until("document.querySelector('#grid .card:nth-child(2) .primary').disabled"));
        EXPECT_TRUE(until(on_card)) << eval(focused);
        tab_goes_on();
    }
    {
        SCOPED_TRACE("a question closed with Escape");
        auto [reply, answers] = vantoria_desktop::bridge::channel<Json>();
        ASSERT_TRUE(shell_->proxy().post(
            vantoria_desktop::Dialog{std::move(reply),
                                     {{"kind", "ask"},
                                      {"title", "Atualizar biblioteca?"},
                                      {"description", "x"},
                                      {"buttons",
                                       {{{"id", "updateSamples"}, {"label", "Atualizar samples"}},
                                        {{"id", "cancel"}, {"label", "Cancelar"}}}}}}));
        ASSERT_TRUE(
            until("!document.getElementById('modal').hidden && "
                  "document.getElementById('modal').contains(document.activeElement)"));
        press("Escape");
        std::optional<Json> answer;
        ASSERT_TRUE(gtk_testing::pump_until(
            [&] { return (answer = answers.try_recv()).has_value(); }, 20s));
        EXPECT_EQ(*answer, "cancel");
        EXPECT_TRUE(until(on_card)) << eval(focused);
        tab_goes_on();
    }
    {
        SCOPED_TRACE("the success dialog closed with its Fechar");
        Json state = signed_in_state();
        state["installed"] = {1};
        emit({{"type", "done"},
              {"id", 1},
              {"destination", "/Users/Shared/Aurora"},
              {"state", state}});
        ASSERT_TRUE(
            until("!document.getElementById('modal').hidden && "
                  "document.activeElement.id === 'confirm'"));
        press("Return");
        ASSERT_TRUE(until("document.getElementById('modal').hidden"));
        EXPECT_TRUE(until(on_card)) << eval(focused);
        tab_goes_on();
    }
    ASSERT_TRUE(shell_->proxy().post(vantoria_desktop::Finished{}));
}

}  // namespace
}  // namespace vantoria_test
