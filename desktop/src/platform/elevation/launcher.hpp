#pragma once
// The privileged launcher: one line of shell, run as root for each privileged step, that copies
// the writer into a private root stage, checks the copy's SHA-256, copies the request file
// beside it and runs the writer with that copy, so that nothing the writer reads lies where
// another user could change it. Both copies are bounded and never wait on a named pipe; neither
// the launcher nor what it starts dumps core (a root process's memory holds the request). The
// application and the root broker build the same command from it. Through the broker, the
// request file the launcher copies is the broker's own copy of the bytes the application sent:
// root never opens a path that a user named.
#include <cstddef>
#include <string>
#include <vector>

namespace vantoria_desktop::platform::elevation {

extern const char* const launcher_script;

// What the launcher prints when it cannot make its stage in /tmp; the broker, which lays the
// request into a stage of its own there first, reports the same failure the same way.
inline constexpr const char* stage_failure_line = "VT-D1-100-000-003\n";

// Positions of the writer path and the request path in a launch command.
inline constexpr size_t writer_argument = 8, request_argument = 9;

// /usr/bin/env with an empty environment but PATH, running the launcher with the writer path,
// the request path and the expected SHA-256 as $1, $2, $3.
std::vector<std::string> launch_command(const std::string& writer, const std::string& request,
                                        const std::string& sha256);

}  // namespace vantoria_desktop::platform::elevation
