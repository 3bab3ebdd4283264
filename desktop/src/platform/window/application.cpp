#include "desktop/src/platform/window/application.hpp"

#include <gio/gio.h>

#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_desktop::platform::window {

namespace {

// The claim lasts as long as the process; the bus connection is served by the main loop.
GApplication* claimed = nullptr;
std::function<void()> later_launch;

void activated(GApplication*, gpointer) {
    if (later_launch) later_launch();
}

}  // namespace

Launch claim_application(const std::string& identifier) {
    if (claimed || !g_application_id_is_valid(identifier.c_str())) return Launch::first;
    glib::GObjectPtr<GApplication> application(
        g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(application.get(), "activate", G_CALLBACK(activated), nullptr);
    glib::GErrorPtr error;
    // Fails without a session bus: the process then runs alone, as if it were the first.
    if (!g_application_register(application.get(), nullptr, error.out())) return Launch::first;
    if (!g_application_get_is_remote(application.get())) {
        claimed = static_cast<GApplication*>(g_object_ref(application.get()));
        return Launch::first;
    }
    // Hands the launch to the first process; the call must leave before this process ends.
    g_application_activate(application.get());
    if (GDBusConnection* bus = g_application_get_dbus_connection(application.get()))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return Launch::handed_over;
}

void on_later_launch(std::function<void()> handler) {
    later_launch = std::move(handler);
}

}  // namespace vantoria_desktop::platform::window
