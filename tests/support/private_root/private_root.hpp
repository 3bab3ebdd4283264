#pragma once
// Running a test step as root inside a private root, or as an ordinary user.
//
// private_root::run(body) forks; the child enters a private mount namespace whose root is laid
// out as the session scripts lay out a private session's (scripts/lib/session.sh,
// new_root_layout):
// /Library, /Users (with /Users/Shared), /Volumes, /tmp and /run are fresh, empty tmpfs mounts,
// /proc is mounted afresh, the source and build trees stay at their paths where they lie below
// /tmp, and every other folder of "/" is the host's own. The host never sees what the body
// creates there. The body's gtest failures and skips are reported to the calling test. As the
// body runs in another process, what it changes in memory is not seen by the caller.
//
// Where the namespace cannot be made (not root, or unshare refused), the calling test is marked
// skipped with the reason; CI runs as root, so there the tests run.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/fd/unique_fd.hpp"

namespace vantoria_test::private_root {

void run(const std::function<void()>& body);
// As run, with `folders` below /tmp kept visible at their paths too.
void run_keeping(const std::vector<std::string>& folders, const std::function<void()>& body);

// Whether the running test has failed so far. Inside a child of run or run_as the child's
// failures reach the calling test only when the child ends, so testing::Test::HasFailure() does
// not see them there; this does, so that a long body can stop at its first failure.
bool failed();

// An ordinary user of the machine with a home folder of its own.
struct User {
    uid_t uid;
    gid_t gid;
    std::string home;
};

// Makes `home` (with missing parents) owned by the user "nobody" (65534), or by `uid`/`gid`.
User make_user(const std::string& home, uid_t uid = 65534, gid_t gid = 65534);

// Runs `body` in a forked child as `user` (no supplementary groups; HOME, USER and LOGNAME set,
// current folder the home), after `as_root` in that child while it is still root: what
// `as_root` starts is the child's own, and no other process holds what it opens. Needs root;
// skips the calling test otherwise.
void run_as(const User& user, const std::function<void()>& body,
            const std::function<void()>& as_root = {});

// The daemon of a FUSE file system mounted on `mount_point`, a child of this process that the
// kernel ends with it: when dropped, the volume is unmounted and the daemon waited for.
class FuseDaemon {
  public:
    FuseDaemon(pid_t pid, std::string mount_point)
        : pid_(pid), mount_point_(std::move(mount_point)) {}
    FuseDaemon(FuseDaemon&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), mount_point_(std::move(other.mount_point_)) {}
    FuseDaemon& operator=(FuseDaemon&&) = delete;
    ~FuseDaemon();

  private:
    pid_t pid_;
    std::string mount_point_;
};

// A fresh, empty file system of `type` ("btrfs", "ext4", or "exfat", a case-insensitive one that
// refuses some names, through FUSE) in an image of `size` bytes, loop-mounted on `mount_point`,
// which is created. Meant for use inside run(). While it is held, a volume of the kernel's can be
// unmounted and mounted again, as after a restart of the machine; once it is dropped, its loop
// device goes when the volume is unmounted (an exFAT volume is unmounted then).
class LoopVolume {
  public:
    // nullopt after marking the test skipped when loop devices or the file system are not
    // available here, or failed after marking it failed.
    static std::optional<LoopVolume> mount(const std::string& type, const std::string& mount_point,
                                           off_t size = off_t{128} << 20);
    // Unmounts the volume and mounts it again; false after marking the test failed.
    bool remount() const;
    const std::string& mount_point() const { return mount_point_; }

    LoopVolume(std::string type, std::string device, std::string mount_point,
               vantoria_core::UniqueFd held, std::optional<FuseDaemon> daemon = std::nullopt)
        : type_(std::move(type)),
          device_(std::move(device)),
          mount_point_(std::move(mount_point)),
          held_(std::move(held)),
          daemon_(std::move(daemon)) {}

  private:
    std::string type_, device_, mount_point_;
    vantoria_core::UniqueFd held_;  // keeps the loop device while the volume is unmounted
    std::optional<FuseDaemon> daemon_;
};

// Loop-mounts a fresh, empty btrfs image (a file system that can clone files) on
// `mount_point`, which is created. Meant for use inside run(). Returns false after marking the
// test skipped when loop devices or btrfs are not available here, or failed.
bool mount_cloning_volume(const std::string& mount_point);

}  // namespace vantoria_test::private_root
