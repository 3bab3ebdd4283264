#pragma once
// Where the administrator right of the process comes from. A process that runs as root holds it
// at once and starts privileged programs directly; a desktop user's process gets it through a
// small root broker that pkexec starts once per run. Tests bring doubles.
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
// No one could be asked: the session has no authentication agent.
inline constexpr int32_t status_interaction_not_allowed = -60007;
// The system's authority could not be reached to ask (no system bus, or no polkitd on it).
inline constexpr int32_t status_authority_unreachable = -60008;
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

// The backend of a desktop user's process. Obtaining the right runs `start` (in the
// application: pkexec with the broker's path), which starts the root broker once; the broker
// then runs each launch command for the process, and only the launcher for the writer whose
// digest it carries. Releasing the right ends the broker. Where pkexec could not ask anyone (no
// authentication agent, no system bus), obtain says why on standard error and returns
// status_interaction_not_allowed or status_authority_unreachable.
std::unique_ptr<Backend> broker_backend(std::vector<std::string> start);
// pkexec running the broker at `broker` (an absolute path) as root.
std::vector<std::string> pkexec_command(const std::string& broker);
// The root backend for a process that runs as root, else the broker backend through pkexec.
std::unique_ptr<Backend> default_backend(const std::string& broker);

// Starts argv directly as the calling process's user, as the root backend does, in a session of
// its own that holds the launch lock (shared) until all of it has ended.
std::expected<Launched, int32_t> launch_directly(const std::vector<std::string>& argv);

// Every launch by root holds this lock, shared, from its start to its end; whoever takes it
// exclusively knows that no launcher runs on the machine, so that every launcher stage in /tmp
// is stale. /run is root's alone, so no one else can make or hold the lock file.
inline constexpr const char* launch_lock_path = "/run/vantoria-launch.lock";
// The lock taken with the flock(2) `operation` (LOCK_SH, LOCK_EX, with LOCK_NB or not), or no
// descriptor when it cannot be made or taken (not root, say).
vantoria_core::UniqueFd take_launch_lock(int operation);

// Reads `fd` to its end and keeps the first `limit` bytes: the programs writing into it never
// block on a full pipe.
std::string read_to_end(int fd, size_t limit);

}  // namespace vantoria_desktop::platform::elevation
