#pragma once
// Running processes, read from /proc: the listing of every process's program, the user's own
// processes with their executables, and termination through a process descriptor.
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::processes {

using vantoria_core::Result;

// One program path per line for every process of every user: the first argument of its command
// line (kernel threads, which have none, give empty lines). Fails when /proc cannot be read.
Result<std::string> listing();

struct Running {
    pid_t pid = 0;
    std::string executable;  // the path of the running executable file
};

// The processes of the calling user whose executable is known, in process-id order.
std::vector<Running> own();

// Asks the process to terminate (SIGTERM), provided it still runs `executable`. A process that
// has already ended counts as done; a refusal fails with the system's text.
Result<void> terminate(const Running& process);

}  // namespace vantoria_desktop::platform::processes
