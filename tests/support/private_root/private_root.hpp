#pragma once
// Running a test step as root inside a private root, or as an ordinary user.
//
// private_root::run(body) forks; the child enters a private mount namespace in which /Library,
// /Users (with /Users/Shared), /Volumes and /tmp are fresh, empty tmpfs mounts and every other
// folder of "/" is the host's own. The host never sees what the body creates there. The
// body's gtest failures and skips are reported to the calling test. As the body runs in
// another process, what it changes in memory is not seen by the caller.
//
// Where the namespace cannot be made (not root, or unshare refused), the calling test is marked
// skipped with the reason; CI runs as root, so there the tests run.
#include <sys/types.h>

#include <functional>
#include <string>

namespace vantoria_test::private_root {

void run(const std::function<void()>& body);

// An ordinary user of the machine with a home folder of its own.
struct User {
    uid_t uid;
    gid_t gid;
    std::string home;
};

// Makes `home` (with missing parents) owned by the user "nobody" (65534), or by `uid`/`gid`.
User make_user(const std::string& home, uid_t uid = 65534, gid_t gid = 65534);

// Runs `body` in a forked child as `user` (no supplementary groups; HOME, USER and LOGNAME set,
// current folder the home). Needs root; skips the calling test otherwise.
void run_as(const User& user, const std::function<void()>& body);

// Loop-mounts a fresh, empty btrfs image (a file system that can clone files) on
// `mount_point`, which is created. Meant for use inside run(). Returns false after marking the
// test skipped when loop devices or btrfs are not available here, or failed.
bool mount_cloning_volume(const std::string& mount_point);

// Everything a descriptor gives until its end (a child's pipe, say); a read error ends it too.
std::string read_all(int fd);

}  // namespace vantoria_test::private_root
