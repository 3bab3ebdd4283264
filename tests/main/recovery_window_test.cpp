// The real window, dispatcher and controller thread with the development service; the library
// installation, Kontakt's records, the privileged step and the Trash are fakes. What a user meets
// when the page goes away under a running installation (its web process killed, a reload while
// the installation is paused), and when an installation is cancelled with its downloads kept.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/encoding/base64.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "desktop/src/platform/keychain/memory_keychain.hpp"
#include "tests/support/controller/fakes.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/display/display.hpp"
#include "tests/support/images/pictures.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {
namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;
namespace controller = vantoria_desktop::controller;
using vantoria_core::json::Json;
using namespace std::chrono_literals;

constexpr uint32_t product = 101;

// The page in Portuguese, whatever the machine's language, before the language is first read.
const bool in_portuguese = ::setenv("LC_ALL", "pt_BR.UTF-8", 1) == 0;

Json seed() {
    Json seed = vantoria_devservice::test_seed();
    const std::string picture =
        "data:image/png;base64," + vantoria_core::encoding::base64_encode(images::black_png(8, 8));
    seed["catalog"] = Json::array({{{"id", product},
                                    {"name", "Cordas"},
                                    {"version", "1.2.0"},
                                    {"folder", "Cordas"},
                                    {"image", picture}}});
    seed["libraries"] = Json::parse(R"([{"product": 101, "folder": "Cordas", "id": "m-101-1",
        "releases": {"instruments": "I1", "samples": "S1"},
        "files": [{"path": "Instruments/Violino.nki", "size": 3000, "seed": 1},
                  {"path": "Samples/arco.ncw", "size": 5000, "seed": 3}]}])");
    return seed;
}

// The web processes that render the window's page: processes below this one with WebKit's name.
std::vector<pid_t> web_processes() {
    const auto table = process_table();
    std::vector<pid_t> found;
    for (const auto& [pid, process] : table)
        if (process.name.starts_with("WebKitWebProces") && descends_from(table, pid, ::getpid()))
            found.push_back(pid);
    return found;
}

class RecoveryWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_private_display();
        std::filesystem::create_directories(libraries_);
        vantoria_devservice::Options options;
        options.seed = seed();
        service_.emplace(std::move(options));
        // The second file waits at the service: the installation runs while the test acts.
        vantoria_devservice::Fault stall;
        stall.op = "chunk";
        stall.file = 1;
        stall.head_released = std::make_shared<vantoria_test::Event>();
        service_->script(stall);

        auto journal = std::make_shared<Journal>();
        auto services = controller::default_services();
        services.open_accounts =
            [settings = vantoria_devservice::client_settings(
                 *service_,
                 std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>())](
                const std::string& root) {
                return vantoria_desktop::accounts::open(root, settings);
            };
        services.source_root = temp_ / "Source";
        services.native = std::make_shared<IdleHosts>();
        auto installer = std::make_shared<FakeInstaller>(journal);
        installer->record = inspected_record();
        services.installer = installer;
        services.records = std::make_shared<FakeRecords>(journal);
        services.artwork = std::make_shared<FakeArtwork>(journal);
        services.privileged = std::make_shared<FakePrivileged>(journal);
        services.trash = [](const std::string& path) -> vantoria_core::Result<void> {
            std::filesystem::remove_all(path);
            return {};
        };

        vantoria_desktop::ShellOptions shell_options;
        shell_options.exit = [] {};
        shell_options.release_authorization = [] {};
        auto built = vantoria_desktop::Shell::build(std::move(shell_options));
        ASSERT_TRUE(built) << built.error().text();
        shell_ = std::move(*built);
        controller_ =
            std::thread([services = std::move(services), root = root_, proxy = shell_->proxy(),
                         requests = shell_->take_requests()]() mutable {
                controller::run(std::move(services), "/app/Resources", std::move(root),
                                std::move(proxy), std::move(requests));
            });
        gtk_testing::answer_dialogs(
            [this](const gtk_testing::DialogSeen&) { return std::optional(libraries_); }, nullptr);

        // Signed in at once, as a user may while the page's own state read runs at its load.
        ASSERT_TRUE(
            until("document.readyState === 'complete' && "
                  "!document.getElementById('auth-submit').disabled"));
        eval("document.getElementById('auth-email').value = 'ana@example.com'");
        eval("document.getElementById('auth-password').value = 'senha-ana'");
        eval("document.getElementById('auth-submit').click()");
        ASSERT_TRUE(until(card_is("Instalar", "Pronto para instalar neste computador"))) << eval(
            "document.getElementById('auth-error').textContent + ' | ' + "
            "document.body.className + ' | ' + document.getElementById('grid').innerText");
    }

    void TearDown() override {
        gtk_testing::stop_answering_dialogs();
        if (shell_) {
            // The window's close button: the running job is cancelled and ends.
            shell_->dispatcher().close_requested();
            gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); });
            shell_.reset();
        }
        if (controller_.joinable()) controller_.join();
    }

    std::string eval(const std::string& script) {
        return gtk_testing::evaluate(shell_->web_view(), script).value_or("<failed>");
    }
    bool until(const std::string& condition) {
        return gtk_testing::pump_until([&] { return eval(condition) == "true"; });
    }
    // The card's primary button and status line read as given.
    static std::string card_is(const std::string& button, const std::string& status) {
        return "(function () { var c = document.querySelector('#grid .card'); return !!c && "
               "c.querySelector('.primary').textContent === " +
               Json(button).dump() +
               " && !c.querySelector('.primary').disabled && "
               "c.querySelector('.card-status').textContent === " +
               Json(status).dump() + "; })()";
    }
    // Whether the service was asked for a block of the library's file at `index`.
    bool file_asked(int index) const {
        for (const auto& entry : service_->log()) {
            if (entry.op != "chunk") continue;
            Json body = Json::parse(entry.body, nullptr, false);
            if (body.is_object() && body.value("file", -1) == index) return true;
        }
        return false;
    }
    // Presses "Instalar" and waits until the download waits for the second file.
    void install_until_the_second_file() {
        eval("document.querySelector('#grid .card .primary').click()");
        ASSERT_TRUE(gtk_testing::pump_until([&] { return file_asked(1); }));
        ASSERT_TRUE(until("!document.getElementById('transfer-panel').hidden"));
    }
    // The dock shows the running installation, with its buttons.
    static constexpr const char* dock_shown =
        "document.readyState === 'complete' && "
        "!document.body.classList.contains('signed-out') && "
        "!document.getElementById('transfer-panel').hidden && "
        "document.getElementById('transfer-title').textContent.indexOf('Cordas') === 0 && "
        "!document.getElementById('cancel-transfer').hidden";

    TempDir temp_;
    std::string root_ = temp_ / "data";
    std::string libraries_ = temp_ / "Libraries";
    std::optional<vantoria_devservice::DevService> service_;
    std::unique_ptr<vantoria_desktop::Shell> shell_;
    std::thread controller_;
};

// The web process dies as a crash or the out-of-memory killer would end it: the window loads the
// page again, which shows the account and the installation that runs on.
TEST_F(RecoveryWindowTest, AKilledWebProcessIsReplacedByAPageThatShowsTheRunningJob) {
    install_until_the_second_file();
    eval("window.replaced = true");
    const auto killed = web_processes();
    ASSERT_FALSE(killed.empty());
    for (pid_t pid : killed)
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(gtk_testing::pump_until([&] {
        auto now = web_processes();
        return !now.empty() && now != killed;
    }));
    EXPECT_TRUE(until(std::string("!window.replaced && ") + dock_shown));
    EXPECT_TRUE(shell_->dispatcher().job_running());
}

// A reload while the installation is paused: the new page shows it paused and can resume or cancel
// it. "Cancelar e manter downloads" takes the library off the pending list, and the next
// "Instalar" takes up what was downloaded instead of asking for it again.
TEST_F(RecoveryWindowTest, AReloadWhilePausedKeepsTheJobInHandAndKeptDownloadsAreTakenUp) {
    install_until_the_second_file();
    eval("document.getElementById('pause-transfer').click()");
    ASSERT_TRUE(until("document.getElementById('transfer-panel').classList.contains('paused')"));

    // The old page is marked: the dock it shows is not the new page's.
    eval("window.replaced = true; setTimeout(function () { location.reload(); }, 0)");
    ASSERT_TRUE(until(std::string("!window.replaced && ") + dock_shown +
                      " && document.getElementById('transfer-panel').classList.contains('paused')"
                      " && document.getElementById('pause-transfer').textContent === 'Continuar'"));
    // The end of the load, pictures included, hands the state again, which closes a dialog.
    ASSERT_TRUE(gtk_testing::pump_until([&] { return !gtk_testing::loading(shell_->web_view()); }));
    // The dock's cancel offers the choices of an installation.
    eval("document.getElementById('cancel-transfer').click()");
    ASSERT_TRUE(
        until("!document.getElementById('modal').hidden && "
              "document.getElementById('dialog-cancel').textContent === "
              "'Cancelar e manter downloads'"));
    eval("document.getElementById('dialog-cancel').click()");
    ASSERT_TRUE(
        until(card_is("Instalar", "Downloads mantidos — a instalação retoma de onde parou")))
        << eval(
               "JSON.stringify([state.activationPending, state.unfinished, "
               "document.getElementById('grid').innerText, "
               "document.getElementById('notice').textContent, "
               "document.getElementById('transfer-panel').innerText])");
    EXPECT_EQ(eval("state.activationPending.length"), "0");
    EXPECT_EQ(eval("document.getElementById('notice').textContent === 'Instalação cancelada. "
                   "Downloads mantidos para retomar depois.'"),
              "true");
    ASSERT_FALSE(shell_->dispatcher().job_running());

    service_->clear_log();
    eval("document.querySelector('#grid .card .primary').click()");
    static constexpr const char* succeeded =
        "!document.getElementById('modal').hidden && "
        "document.getElementById('dialog-title').textContent === "
        "'Instalação concluída com sucesso!'";
    ASSERT_TRUE(until(succeeded)) << eval(
        "JSON.stringify([document.getElementById('transfer-panel').innerText, "
        "document.getElementById('notice').textContent, "
        "document.getElementById('dialog-title').textContent, "
        "document.getElementById('dialog-copy').textContent])");
    // The window took the focus back from the folder picker during the installation; the
    // refresh the page asked for then, answered after the job's end, leaves the outcome alone.
    gtk_testing::pump_until([] { return false; }, 2s);
    EXPECT_EQ(eval(succeeded), "true");
    EXPECT_FALSE(shell_->dispatcher().job_running());
    // Closed, the dialog takes the dock with it.
    eval("document.getElementById('confirm').click()");
    EXPECT_TRUE(
        until("document.getElementById('modal').hidden && "
              "document.getElementById('transfer-panel').hidden && "
              "!document.body.classList.contains('has-transfer')"));
    EXPECT_TRUE(file_asked(1));
    EXPECT_FALSE(file_asked(0));  // downloaded before the cancel, kept, and taken up
    EXPECT_TRUE(std::filesystem::exists(libraries_ + "/Cordas/Instruments/Violino.nki"));
}

}  // namespace
}  // namespace vantoria_test
