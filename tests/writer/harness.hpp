#pragma once
// Running the writer's operations the way the launcher runs the writer: in a process of their
// own (a failure ends it), under the file-creation mask 077, with standard output captured.
#include <sys/types.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/src/files/files.hpp"
#include "core/src/registration/metadata.hpp"

namespace writer_test {

struct Outcome {
    int status;  // the exit status, or 128 + the signal that ended the process
    std::string output;

    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* out);

// Runs `step` in a forked child; the child ends with status 0 when the step returns.
Outcome capture(const std::function<void()>& step);

// Runs the writer executable with `arguments`, staged as the launcher stages it (a copy named
// "helper" in a root-only folder) and started with only PATH in its environment, as `uid`,
// its address space limited to `address_space` bytes when given.
Outcome run_writer(const std::vector<std::string>& arguments, uid_t uid = 0,
                   size_t address_space = 0);

// Called once in the writer's process just before its next final link of a new file.
extern std::function<void()> before_link;
// Called in the writer's process just before each removal of a name in a folder (unlinkat),
// with that name, while it is set.
extern std::function<void(const char* name)> before_unlink;

struct Facts {
    mode_t mode;  // permission bits
    uid_t uid;
    gid_t gid;
    ino_t inode;
};
// The status of `path`, links not followed; fails the test when it is absent.
Facts facts(const std::string& path);
using vantoria_core::files::present;

// Makes the folder `path` (its missing parents 0755 and root's) with this mode and owner.
void make_folder(const std::string& path, mode_t mode, uid_t uid = 0, gid_t gid = 0);

// A valid registration record of a library named `name` in /Users/Shared.
vantoria_core::registration::Metadata library_record(const std::string& name = "Lib",
                                                     const std::string& hu = "H");

}  // namespace writer_test
