#pragma once
// Where the administrator right of the process comes from. A process that runs as root holds it
// at once and starts privileged programs directly; a desktop user's process gets it through a
// small root broker started once per run (a backend of its own). Tests bring doubles.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/src/fd/unique_fd.hpp"

namespace vantoria_desktop::platform::elevation {

// Status values of the right, as the system's authorization service gives them.
inline constexpr int32_t status_success = 0;
inline constexpr int32_t status_denied = -60005;
inline constexpr int32_t status_tool_failed = -60031;

// A program started with the right: its standard output, and a wait for its end.
struct Launched {
    vantoria_core::UniqueFd output;
    std::function<void()> reap;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // Obtains the right for the process (the user may be asked): 0, or a non-zero status.
    virtual int32_t obtain() = 0;
    // Gives the obtained right back, its rights destroyed.
    virtual void release() = 0;
    // Starts argv[0] with the right (arguments argv[1...]), standard input from /dev/null,
    // standard output to the returned pipe, standard error inherited.
    virtual std::expected<Launched, int32_t> launch(const std::vector<std::string>& argv) = 0;
};

// The backend of a process that runs as root: obtain succeeds exactly when the effective user is
// root (any other process is refused), and launch starts the program directly.
std::unique_ptr<Backend> root_backend();

// Starts argv directly as the calling process's user, as the root backend does.
std::expected<Launched, int32_t> launch_directly(const std::vector<std::string>& argv);

}  // namespace vantoria_desktop::platform::elevation
