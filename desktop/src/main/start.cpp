#include "desktop/src/main/start.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/services.hpp"
#include "desktop/src/locale/locale.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/native/native.hpp"
#include "desktop/src/platform/dialogs/dialogs.hpp"
#include "desktop/src/platform/window/application.hpp"
#include "desktop/src/platform/window/window.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop {

namespace {

// An internal fault ends the process without a word: the program writes no log.
[[noreturn]] void silent_fault() {
    std::abort();
}

}  // namespace

vantoria_core::Result<void> start() {
    // One running Vantoria per user session: a later launch brings the first window forward and
    // ends here, before it builds anything.
    if (platform::window::claim_application(application_id) ==
        platform::window::Launch::handed_over)
        return {};
    auto resources = TRY(platform_paths::resources());
    auto root = TRY(platform_paths::data_root());
    auto shell = TRY(Shell::build());

    // The controller thread, detached at once and never joined; without it the process ends.
    try {
        std::thread(
            [](std::string resources, std::string root, Proxy proxy,
               bridge::Receiver<controller::Request> requests) {
                controller::run(std::move(resources), std::move(root), std::move(proxy),
                                std::move(requests));
            },
            std::move(resources), std::move(root), shell->proxy(), shell->take_requests())
            .detach();
    } catch (const std::system_error&) {
        std::_Exit(1);
    }
    platform::window::on_later_launch([&window = shell->window()] { window.present(); });
    shell->run();
    // The loop only ends when the dispatcher ends the process; the shell is never torn down.
    shell.release();
    return {};
}

int main() {
    std::set_terminate(silent_fault);
    auto started = start();
    if (started) return 0;
    // Whatever start had built is gone by now; the dialog stands alone.
    if (!platform::window::open_display()) return 1;
    platform::dialogs::show_message(nullptr, "Vantoria", locale::text(started.error().text()),
                                    locale::text("Fechar"));
    return 0;
}

}  // namespace vantoria_desktop
