#pragma once
// The process entry and start-up: the two folders, the event loop, the window with its icon and
// menu bar, the web view, the request queue, the controller thread and finally the loop.
#include "core/src/result/result.hpp"

namespace vantoria_desktop {

// The application's name on the session bus, which one running process per session holds.
inline constexpr const char* application_id = "com.quellhaven.vantoria";

// Installs the silent fault handler and starts; returns only after a start failure, which it
// shows in a message dialog first (status 0; 1 when no display can show it).
int main();

// Builds everything in order and runs the event loop, never returning on success; a failure
// before the loop runs comes back as its user-facing text. A launch while another process of
// the session runs the application asks that one to raise its window and returns at once.
vantoria_core::Result<void> start();

}  // namespace vantoria_desktop
