#pragma once
// One running application per user session: the application's identifier is claimed on the
// session bus, and a later launch hands over to the process that holds it.
#include <functional>
#include <string>

namespace vantoria_desktop::platform::window {

enum class Launch {
    first,        // this process runs the application (also without a session bus)
    handed_over,  // another process of the session runs it and was asked to come forward
};

// Claims `identifier` (a reverse domain name) on the session bus, on the main thread before
// anything else is built. When another process holds it, that process is asked to bring its
// window forward and this one should end. Without a reachable session bus the process runs on
// its own.
Launch claim_application(const std::string& identifier);

// Called on the main thread each time a later launch hands over to this process.
void on_later_launch(std::function<void()> handler);

}  // namespace vantoria_desktop::platform::window
