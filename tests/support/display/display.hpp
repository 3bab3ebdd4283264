#pragma once
// A private virtual X display for tests that show windows, so that they never appear on a
// desktop and parallel test processes never share one.
#include <string>

namespace vantoria_test {

// Starts Xvfb and a session bus once per process (both stopped when the process ends) and points
// DISPLAY and DBUS_SESSION_BUS_ADDRESS at them; also keeps the toolkit away from the
// accessibility bus and points the XDG folders (caches, settings, recently used files) at private
// ones of the process, removed when it ends. Fails the process when Xvfb or the bus cannot start.
void use_private_display();

// The standard output of a shell command run on the display (xdotool, say); empty when it cannot
// be started.
std::string output_of(const std::string& command);

}  // namespace vantoria_test
