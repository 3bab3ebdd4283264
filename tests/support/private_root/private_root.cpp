#include "tests/support/private_root/private_root.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/kontakt/command.hpp"

namespace vantoria_test::private_root {
namespace {

using testing::TestPartResult;
using vantoria_core::UniqueFd;

// Where a step cannot run here: the test is skipped with this reason.
struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A step that should have worked and did not: the test fails with this reason.
struct SetupFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

void record(TestPartResult::Type type, const char* file, int line, const std::string& message) {
    testing::internal::AssertHelper(type, file, line, message.c_str()) = testing::Message();
}

// The result records of a child travel through a pipe as
// [type u32][line i32][file length u32][file][message length u32][message].
void put_u32(std::string& out, std::uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
void put_text(std::string& out, const std::string& text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

std::string encode(const testing::TestPartResultArray& results) {
    std::string out;
    for (int i = 0; i < results.size(); ++i) {
        const TestPartResult& r = results.GetTestPartResult(i);
        put_u32(out, static_cast<std::uint32_t>(r.type()));
        put_u32(out, static_cast<std::uint32_t>(r.line_number()));
        put_text(out, r.file_name() ? r.file_name() : "");
        put_text(out, r.message());
    }
    return out;
}

struct Reader {
    std::string_view data;
    bool take(void* out, size_t size) {
        if (data.size() < size) return false;
        std::memcpy(out, data.data(), size);
        data.remove_prefix(size);
        return true;
    }
    bool text(std::string& out) {
        std::uint32_t size = 0;
        if (!take(&size, sizeof size) || data.size() < size) return false;
        out.assign(data.substr(0, size));
        data.remove_prefix(size);
        return true;
    }
};

// Reports the child's records in this process, so they belong to the running test.
void replay(std::string_view data) {
    Reader in{data};
    while (!in.data.empty()) {
        std::uint32_t type = 0;
        std::int32_t line = 0;
        std::string file, message;
        if (!in.take(&type, sizeof type) || !in.take(&line, sizeof line) || !in.text(file) ||
            !in.text(message)) {
            ADD_FAILURE() << "private root: the child's report is cut short";
            return;
        }
        record(static_cast<TestPartResult::Type>(type), file.empty() ? nullptr : file.c_str(), line,
               message);
    }
}

// Collects a child's gtest results, and notes whether one of them is a failure, so that the
// body can stop at its first one.
std::atomic<bool> child_failed{false};

class Capture : public testing::ScopedFakeTestPartResultReporter {
  public:
    Capture(InterceptMode mode, testing::TestPartResultArray* results, std::mutex& lock)
        : ScopedFakeTestPartResultReporter(mode, results), lock_(lock) {}
    void ReportTestPartResult(const TestPartResult& result) override {
        if (result.failed()) child_failed = true;
        const std::lock_guard hold(lock_);
        ScopedFakeTestPartResultReporter::ReportTestPartResult(result);
    }

  private:
    std::mutex& lock_;
};

// Runs `setup` and then `body` in a forked child, with every gtest result of the child
// collected and reported here. `setup` throws Unavailable or SetupFailed.
void in_child(const std::function<void()>& setup, const std::function<void()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << error_text("pipe2");
        return;
    }
    UniqueFd report_read(fds[0]), report_write(fds[1]);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        ADD_FAILURE() << error_text("fork");
        return;
    }
    if (child == 0) {
        report_read.reset();
        testing::TestPartResultArray results;
        {
            // Both reporters: the thread's own one may have been replaced by the caller (as
            // EXPECT_NONFATAL_FAILURE does), and other threads report to the global one.
            std::mutex lock;
            Capture all_threads(Capture::INTERCEPT_ALL_THREADS, &results, lock);
            Capture this_thread(Capture::INTERCEPT_ONLY_CURRENT_THREAD, &results, lock);
            try {
                setup();
                body();
            } catch (const Unavailable& e) {
                record(TestPartResult::kSkip, __FILE__, __LINE__, e.what());
            } catch (const std::exception& e) {
                record(TestPartResult::kNonFatalFailure, __FILE__, __LINE__,
                       std::string("exception: ") + e.what());
            } catch (...) {
                record(TestPartResult::kNonFatalFailure, __FILE__, __LINE__, "unknown exception");
            }
        }
        // A parent that can no longer read the report says so.
        (void)vantoria_core::write_all(report_write.get(), encode(results));
        std::fflush(nullptr);
        ::_exit(0);
    }
    report_write.reset();
    auto report = vantoria_core::read_all(report_read.get(), SIZE_MAX);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (report)
        replay(*report);
    else
        ADD_FAILURE() << "private root: the child's report could not be read: "
                      << report.error().text();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "private root: the child process ended abnormally (status " << status
                      << ")";
}

}  // namespace

bool failed() {
    return testing::Test::HasFailure() || child_failed;
}

namespace {

void require_root(const char* what) {
    if (::geteuid() != 0) throw Unavailable(std::string(what) + " needs root (CI runs as root)");
}

void make_folder(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        throw SetupFailed(error_text("mkdir " + path));
    ::chmod(path.c_str(), mode);  // whatever the umask
}

std::string current_folder() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The source and build trees where they lie below /tmp or /run: the private root shows them at
// their paths, so a checkout in a folder made by `mktemp -d` stays usable there. Their parents are
// made afresh with mode 0755, so an ordinary user reaches them even where the host's parents are
// closed to others.
std::vector<std::string> kept_trees() {
    std::vector<std::string> trees;
    for (std::string tree : {VT_SOURCE_DIR, VT_BINARY_DIR}) {
        if (!tree.starts_with("/tmp/") && !tree.starts_with("/run/")) continue;
        bool covered = false;
        for (const auto& kept : trees)
            covered = covered || tree == kept || tree.starts_with(kept + "/");
        if (!covered) trees.push_back(tree);
    }
    return trees;
}

// Makes the missing folders of `path`, each with mode 0755; existing ones stay as they are.
void make_folders(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), 0755) == 0)
            ::chmod(folder.c_str(), 0755);  // whatever the umask
        else if (errno != EEXIST)
            throw SetupFailed(error_text("mkdir " + folder));
        if (end == std::string::npos) return;
    }
}

void bind_mount(const std::string& source, const std::string& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        throw SetupFailed(error_text("bind " + source + " on " + target));
}

void mount_file_system(const char* type, const std::string& target, const std::string& options) {
    if (::mount(type, target.c_str(), type, MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        throw SetupFailed(error_text(std::string("mount ") + type + " on " + target));
}

// One step of the new root's layout: "STEP MODE PATH" (scripts/lib/session.sh, new_root_layout).
struct Step {
    std::string name;
    mode_t mode = 0;
    std::string path;
};

using Layout = vantoria_core::Result<std::vector<Step>>;

Layout parse_layout(const std::string& text) {
    std::vector<Step> steps;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find(' '), second = line.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            return vantoria_core::fail("a line without its three fields: " + line);
        const std::string mode = line.substr(first + 1, second - first - 1);
        steps.push_back(
            {line.substr(0, first),
             static_cast<mode_t>(mode == "-" ? 0 : std::strtoul(mode.c_str(), nullptr, 8)),
             line.substr(second + 1)});
    }
    return steps;
}

// The layout that keeps `folders` visible, asked of the session scripts.
Layout ask_layout(const std::vector<std::string>& folders) {
    std::vector<std::string> arguments = {VT_SOURCE_DIR "/scripts/lib/session.sh",
                                          "new_root_layout"};
    arguments.insert(arguments.end(), folders.begin(), folders.end());
    return parse_layout(TRY(vantoria_desktop::kontakt::command("/bin/bash", arguments)));
}

// The layout for this program's kept trees, asked once, before the first private root (the
// host's top-level folders do not change while the tests run).
const Layout& tree_layout() {
    static const Layout steps = ask_layout(kept_trees());
    return steps;
}

// The path an open descriptor names now, links resolved.
std::string resolved(const UniqueFd& fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    std::vector<char> path(PATH_MAX);
    ssize_t n = ::readlink(self.c_str(), path.data(), path.size() - 1);
    if (n < 0) throw SetupFailed(error_text("readlink " + self));
    return std::string(path.data(), static_cast<size_t>(n));
}

// `target` becomes a tmpfs (0755) holding each entry of `folder` bound at its name (a link
// copied; sockets and pipes left out): a kept folder closed to others, laid open.
void lay_open(const std::string& folder, const std::string& target) {
    mount_file_system("tmpfs", target, "mode=0755");
    auto names = vantoria_core::files::entry_names(folder);
    if (!names) throw SetupFailed("list " + folder + ": " + names.error().text());
    for (const std::string& name : *names) {
        const std::string entry = folder + "/" + name, placed = target + "/" + name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) throw SetupFailed(error_text("lstat " + entry));
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> link(PATH_MAX);
            ssize_t n = ::readlink(entry.c_str(), link.data(), link.size() - 1);
            if (n < 0 || ::symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(),
                                   placed.c_str()) != 0)
                throw SetupFailed(error_text("copy the link " + entry));
        } else if (S_ISDIR(st.st_mode)) {
            make_folder(placed, 0755);
            bind_mount(entry, placed);
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd placeholder(::open(placed.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            if (!placeholder) throw SetupFailed(error_text("create " + placed));
            bind_mount(entry, placed);
        }
    }
}

// Takes one step of the layout under `root`. A kept folder comes from its descriptor in `held`
// and is bound once, at the path the descriptor resolves to; one closed to others is laid open.
void take(const Step& step, const std::string& root, std::map<std::string, UniqueFd>& held) {
    const std::string target = root + step.path;
    if (step.name == "link") {
        std::vector<char> link(PATH_MAX);
        ssize_t n = ::readlink(step.path.c_str(), link.data(), link.size() - 1);
        if (n < 0) throw SetupFailed(error_text("readlink " + step.path));
        if (::symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(), target.c_str()))
            throw SetupFailed(error_text("symlink " + target));
    } else if (step.name == "bind") {
        make_folder(target, 0755);
        bind_mount(step.path, target);
    } else if (step.name == "bind-file") {
        UniqueFd placeholder(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (!placeholder) throw SetupFailed(error_text("create " + target));
        bind_mount(step.path, target);
    } else if (step.name == "proc") {
        // A test program shares the host's PID namespace, whose processes the host's /proc shows.
        make_folder(target, 0555);
        bind_mount(step.path, target);
    } else if (step.name == "tmpfs") {
        make_folder(target, 0755);
        char options[32];
        std::snprintf(options, sizeof options, "mode=%o", static_cast<unsigned>(step.mode));
        mount_file_system("tmpfs", target, options);
    } else if (step.name == "folder") {
        make_folder(target, step.mode);
    } else if (step.name == "keep") {
        auto kept = held.find(step.path);
        if (kept == held.end()) return;
        const std::string folder = root + resolved(kept->second);
        make_folders(folder);
        const std::string source = "/proc/self/fd/" + std::to_string(kept->second.get());
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) throw SetupFailed(error_text("stat " + source));
        if (st.st_mode & S_IXOTH)
            bind_mount(source, folder);
        else
            lay_open(source, folder);
        held.erase(kept);
    } else {
        throw SetupFailed("the new root's layout has an unknown step: " + step.name);
    }
}

// Makes `root` (/tmp, which the namespace hides anyway) the new root as the session scripts lay
// it out. Kept folders are held open first: the tmpfs on /tmp hides them.
void make_new_root(const std::string& root, const Layout& steps) {
    if (!steps)
        throw SetupFailed("the session scripts' new_root_layout failed: " + steps.error().text());
    std::map<std::string, UniqueFd> held;
    for (const Step& step : *steps) {
        if (step.name != "keep") continue;
        UniqueFd fd(::open(step.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd) throw SetupFailed(error_text("open " + step.path));
        held.emplace(step.path, std::move(fd));
    }
    mount_file_system("tmpfs", root, "mode=0755");
    for (const Step& step : *steps)
        take(step, root, held);
}

void enter_private_root(const Layout& layout) {
    require_root("a private root");
    if (::unshare(CLONE_NEWNS) != 0)
        throw Unavailable(error_text("a private root is not possible here: unshare(CLONE_NEWNS)"));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw Unavailable(error_text("a private root is not possible here: private mounts"));
    const std::string old_folder = current_folder(), root = "/tmp";
    make_new_root(root, layout);
    if (::chdir(root.c_str()) != 0 || ::chroot(".") != 0) throw SetupFailed(error_text("chroot"));
    if (old_folder.empty() || ::chdir(old_folder.c_str()) != 0) ::chdir("/");
    ::setenv("TMPDIR", "/tmp", 1);
}

void become(const User& user) {
    require_root("running as another user");
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0)
        throw SetupFailed(error_text("dropping to uid " + std::to_string(user.uid)));
    std::string name = std::to_string(user.uid);
    ::setenv("HOME", user.home.c_str(), 1);
    ::setenv("USER", name.c_str(), 1);
    ::setenv("LOGNAME", name.c_str(), 1);
    if (::chdir(user.home.c_str()) != 0) throw SetupFailed(error_text("chdir " + user.home));
}

std::optional<std::string> find_program(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates)
        if (::access(path, X_OK) == 0) return path;
    return std::nullopt;
}

struct Loop {
    std::string device;
    UniqueFd fd;  // held until mounted: closing the last descriptor detaches an unused device
};

// Attaches `image` to a free loop device that detaches itself once unmounted.
Loop attach_loop(const std::string& image) {
    UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (!control) throw Unavailable(error_text("no loop devices here: /dev/loop-control"));
    UniqueFd backing(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    if (!backing) throw SetupFailed(error_text("open " + image));
    for (int attempt = 0; attempt < 20; ++attempt) {
        int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0) throw Unavailable(error_text("no free loop device"));
        std::string device = "/dev/loop" + std::to_string(number);
        UniqueFd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (!loop) throw Unavailable(error_text("no loop device node " + device));
        if (::ioctl(loop.get(), LOOP_SET_FD, backing.get()) != 0) {
            if (errno == EBUSY) continue;  // taken by someone else meanwhile
            throw Unavailable(error_text("LOOP_SET_FD"));
        }
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.get(), LOOP_SET_STATUS64, &info) != 0) {
            ::ioctl(loop.get(), LOOP_CLR_FD, 0);
            throw SetupFailed(error_text("LOOP_SET_STATUS64"));
        }
        return Loop{device, std::move(loop)};
    }
    throw Unavailable("no free loop device after 20 attempts");
}

// Whether something else is mounted on `folder` than on the folder above it.
bool mounted_on(const std::string& folder) {
    struct stat here {
    }, above{};
    return ::stat(folder.c_str(), &here) == 0 && ::stat((folder + "/..").c_str(), &above) == 0 &&
           here.st_dev != above.st_dev;
}

// Mounts the exFAT volume on `device` through FUSE: its daemon runs in the foreground as a child
// that the kernel kills when this process ends, and the volume is there once this process's
// table of mounts shows it (or the daemon gave up).
FuseDaemon mount_exfat(const std::string& device, const std::string& mount_point) {
    auto daemon = find_program({"/usr/sbin/mount.exfat-fuse", "/sbin/mount.exfat-fuse"});
    if (!daemon) throw Unavailable("mount.exfat-fuse is not installed (package exfat-fuse)");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) throw Unavailable(error_text("/dev/fuse"));
    UniqueFd mounts(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!mounts) throw SetupFailed(error_text("/proc/self/mountinfo"));
    (void)vantoria_core::read_all(mounts.get(), SIZE_MAX);  // what a change is measured from
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw SetupFailed(error_text("fork"));
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(1);
        int quiet = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(quiet, fd);
        ::execl(daemon->c_str(), daemon->c_str(), "-d", device.c_str(), mount_point.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    FuseDaemon held(pid, mount_point);
    UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!ended) throw SetupFailed(error_text("pidfd_open"));
    while (!mounted_on(mount_point)) {
        pollfd waits[2] = {{mounts.get(), POLLPRI, 0}, {ended.get(), POLLIN, 0}};
        // A bound on a hang only: the mount or the daemon's end wakes the wait.
        if (::poll(waits, 2, 60000) <= 0) throw SetupFailed("mount.exfat-fuse did not mount");
        if (waits[1].revents != 0) throw Unavailable("mount.exfat-fuse ended: no FUSE here");
        (void)vantoria_core::read_all(mounts.get(), SIZE_MAX);
        ::lseek(mounts.get(), 0, SEEK_SET);
    }
    return held;
}

// Makes a fresh file system of `type` in an image that only the loop device keeps, and mounts it.
LoopVolume make_volume(const std::string& type, const std::string& mount_point, off_t size) {
    require_root("a loop-mounted volume");
    const std::string tool = "mkfs." + type;
    auto mkfs = find_program({("/usr/sbin/" + tool).c_str(), ("/sbin/" + tool).c_str()});
    if (!mkfs) throw Unavailable(tool + " is not installed");

    char image[] = "/tmp/vt-volume-XXXXXX";
    UniqueFd fd(::mkstemp(image));
    if (!fd) throw SetupFailed(error_text("mkstemp"));
    if (::ftruncate(fd.get(), size) != 0) throw SetupFailed(error_text("ftruncate"));
    fd.reset();
    std::vector<std::string> arguments = {"-q", type == "btrfs" ? "-K" : "-F", image};
    if (type == "exfat") arguments = {image};
    auto made = vantoria_desktop::kontakt::command(*mkfs, arguments);
    if (!made) throw SetupFailed(tool + ": " + made.error().text());

    Loop loop = attach_loop(image);
    ::unlink(image);  // the loop device keeps the image alive
    make_folder(mount_point, 0755);
    if (type == "exfat") {
        FuseDaemon daemon = mount_exfat(loop.device, mount_point);
        return LoopVolume(type, loop.device, mount_point, std::move(loop.fd), std::move(daemon));
    }
    if (::mount(loop.device.c_str(), mount_point.c_str(), type.c_str(), 0, nullptr) != 0) {
        if (errno == ENODEV) throw Unavailable(error_text("this kernel cannot mount " + type));
        throw SetupFailed(error_text("mount " + loop.device));
    }
    return LoopVolume(type, loop.device, mount_point, std::move(loop.fd));
}

template <class Make>
auto or_skip(Make make) -> std::optional<decltype(make())> {
    try {
        return make();
    } catch (const Unavailable& e) {
        record(TestPartResult::kSkip, __FILE__, __LINE__, e.what());
    } catch (const std::exception& e) {
        record(TestPartResult::kNonFatalFailure, __FILE__, __LINE__, e.what());
    }
    return std::nullopt;
}

}  // namespace

void run(const std::function<void()>& body) {
    const Layout& layout = tree_layout();  // asked here, so that every child has it
    in_child([&] { enter_private_root(layout); }, body);
}

void run_keeping(const std::vector<std::string>& folders, const std::function<void()>& body) {
    std::vector<std::string> kept = kept_trees();
    kept.insert(kept.end(), folders.begin(), folders.end());
    const Layout layout = ask_layout(kept);
    in_child([&] { enter_private_root(layout); }, body);
}

User make_user(const std::string& home, uid_t uid, gid_t gid) {
    std::string partial;
    for (size_t pos = 1; pos <= home.size(); ++pos) {
        if (pos == home.size() || home[pos] == '/') {
            partial = home.substr(0, pos);
            if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
                ADD_FAILURE() << error_text("mkdir " + partial);
        }
    }
    if (::chown(home.c_str(), uid, gid) != 0) ADD_FAILURE() << error_text("chown " + home);
    return User{uid, gid, home};
}

void run_as(const User& user, const std::function<void()>& body,
            const std::function<void()>& as_root) {
    in_child(
        [&] {
            if (as_root) as_root();
            become(user);
        },
        body);
}

std::optional<LoopVolume> LoopVolume::mount(const std::string& type, const std::string& mount_point,
                                            off_t size) {
    return or_skip([&] { return make_volume(type, mount_point, size); });
}

FuseDaemon::~FuseDaemon() {
    if (pid_ <= 0) return;
    // Unmounted, the daemon ends by itself; a volume still busy is not waited for.
    if (::umount2(mount_point_.c_str(), 0) != 0) ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool LoopVolume::remount() const {
    if (daemon_) {
        ADD_FAILURE() << "a volume of FUSE is not mounted again";
        return false;
    }
    if (::umount2(mount_point_.c_str(), 0) != 0) {
        ADD_FAILURE() << error_text("umount " + mount_point_);
        return false;
    }
    if (::mount(device_.c_str(), mount_point_.c_str(), type_.c_str(), 0, nullptr) != 0) {
        ADD_FAILURE() << error_text("mount " + device_ + " again");
        return false;
    }
    return true;
}

bool mount_cloning_volume(const std::string& mount_point) {
    // The volume is not held: its loop device goes once the volume is unmounted.
    return LoopVolume::mount("btrfs", mount_point).has_value();
}

}  // namespace vantoria_test::private_root
