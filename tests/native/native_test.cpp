/*
 * Tests the native layer against real processes and a real Trash directory instead of mocks.
 * Helpers copy /bin/sleep or /bin/bash into a temporary directory under a music program's name and
 * run the copy, so that the process list shows the names the code under test looks for. Each copy
 * belongs to an object that waits for its start and kills it, if it still runs, when the scope
 * ends. The Trash test redirects XDG_DATA_HOME to a temporary directory before its first call to
 * trash.
 */
#include "desktop/src/native/native.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "desktop/src/platform/processes/processes.hpp"
#include "tests/support/events/events.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

namespace native = vantoria_desktop::native;
using vantoria_core::pipeline::Control;
using namespace std::chrono_literals;

// A program copied under another name and started from there, killed and reaped at the end.
class FakeProcess {
  public:
    FakeProcess(const vantoria_test::TempDir& dir, const std::string& name,
                const std::string& program, std::vector<std::string> arguments) {
        // The number gives each copy a folder of its own, so two processes in one TempDir can
        // carry the same file name, such as 0/REAPER and 1/REAPER.
        std::string folder = dir / std::to_string(counter++);
        std::filesystem::create_directory(folder);
        path_ = folder + "/" + name;
        std::filesystem::copy_file(program, path_);
        ::chmod(path_.c_str(), 0755);
        // argv holds bare pointers into path_ and arguments, so neither string may change before
        // posix_spawn returns.
        std::vector<char*> argv{path_.data()};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The value of pid_ is unspecified after a failed spawn. With -1 the destructor does
        // nothing and started() matches no process.
        if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        // Running once /proc names the copy as its executable.
        vantoria_test::poll_until([&] { return started(); });
    }
    ~FakeProcess() {
        // The guard matters: kill() with pid -1 would signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Checks the path as well as the pid, because a child that has not yet reached its exec still
    // shows the test binary as its executable.
    bool started() const {
        auto own = vantoria_desktop::platform::processes::own();
        return std::any_of(own.begin(), own.end(),
                           [&](const auto& p) { return p.pid == pid_ && p.executable == path_; });
    }
    // Waits until the process ignores SIGTERM (its SigIgn mask in /proc shows signal 15).
    bool ignores_term() const {
        return vantoria_test::poll_until([&] {
            std::string status =
                vantoria_test::read_file("/proc/" + std::to_string(pid_) + "/status");
            // "SigIgn:\t" is 8 characters long and 16 hex digits follow it. Signal n is bit n - 1,
            // so SIGTERM (15) is bit 14, or 0x4000.
            auto at = status.find("SigIgn:\t");
            return at != std::string::npos &&
                   (std::stoull(status.substr(at + 8, 16), nullptr, 16) & (1ull << 14));
        });
    }
    // Whether it has ended (and then reaps it).
    bool ended() {
        // With WNOHANG waitpid returns 0 while the child runs and its pid once it has been reaped,
        // so the poll that succeeds is also the one that reaps.
        if (!vantoria_test::poll_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }))
            return false;
        // The system may give a reaped pid to another process, so the destructor must no longer
        // signal it.
        pid_ = -1;
        return true;
    }

  private:
    static inline int counter = 0;
    std::string path_;
    pid_t pid_ = -1;
};

// Returns the object as a temporary, which C++17 builds directly in the caller's variable. Going
// through a named local could make a copy, and the local's destructor would then kill the process
// the caller wants to use.
FakeProcess sleeper(const vantoria_test::TempDir& dir, const std::string& name) {
    return FakeProcess(dir, name, "/bin/sleep", {"60"});
}

// Ignores SIGTERM, so only a time-out or a cancel ends the wait for it.
FakeProcess stubborn(const vantoria_test::TempDir& dir, const std::string& name) {
    return FakeProcess(dir, name, "/bin/bash",
                       {"-c", "trap '' TERM; while :; do sleep 0.05; done"});
}

// The error text of a result, "" for a success.
std::string error_of(const vantoria_core::Result<void>& result) {
    return result ? "" : result.error().text();
}

long count(const std::vector<std::string>& names, const std::string& name) {
    return std::count(names.begin(), names.end(), name);
}

// The whole last component has to match, ignoring case: "/opt/Live" gives "live", while
// "Livestream" gives nothing. Results are in lower case, keep the listing's order and keep
// duplicates, and bytes that are not UTF-8 yield no host.
TEST(EnsureIdle, MatchesMusicHostsByLastPathComponent) {
    struct Case {
        const char* listing;
        std::vector<std::string> hosts;
    } cases[] = {
        {"/Applications/Logic Pro X.app/Contents/MacOS/Logic Pro X\n", {"logic pro x"}},
        {"/opt/Live\n/usr/bin/REAPER\n/opt/bitwig-studio\n", {"live", "reaper", "bitwig-studio"}},
        {"/usr/bin/Livestream\n/usr/bin/reasonable\n/usr/bin/Kontakt 7 Player\n",
         {"kontakt 7 player"}},
        {"/x/Kontakt 7\n/x/Kontakt 8\n/x/Kontakt 9\n", {"kontakt 7", "kontakt 8"}},
        {"\n\n  /usr/bin/bash  \n/\nlive\n", {"live"}},
        {"/a/Cubase 13\n/b/Bash\n/c/cubase 13\n", {"cubase 13", "cubase 13"}},
        {"/a/STUDIO ONE\n/b/studio\n/c/FL64.exe\n/d/Pro Tools\n", {"studio one", "pro tools"}},
        {"/a/\xff\xfe\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        EXPECT_EQ(native::music_hosts_in(c.listing), c.hosts);
    }
}

TEST(EnsureIdle, NamesRunningHostsInListingOrder) {
    vantoria_test::TempDir dir;
    auto reaper = sleeper(dir, "REAPER");
    auto live = sleeper(dir, "Live");
    ASSERT_TRUE(reaper.started() && live.started());
    auto idle = native::ensure_idle();
    ASSERT_FALSE(idle);
    EXPECT_TRUE(idle.error().text().starts_with(native::hosts_running_prefix))
        << idle.error().text();
    auto first = idle.error().text().find("reaper");
    // Searching with the separator also shows that the names are joined by a comma and that "live"
    // is not the first.
    auto second = idle.error().text().find(", live");
    EXPECT_NE(first, std::string::npos) << idle.error().text();
    EXPECT_NE(second, std::string::npos) << idle.error().text();
    EXPECT_LT(first, second);
}

// One test, since every Kontakt of the user counts: parallel cases would see each other's.
TEST(CloseKontakt, TerminatesKontakt7And8AndWaitsForThem) {
    {
        SCOPED_TRACE("no Kontakt running: success without the checkpoint");
        Control control;
        // Cancelled up front, so a checkpoint would return an error. Success shows that none is
        // consulted when there is nothing to close.
        control.cancel();
        auto closed = native::close_kontakt(control);
        EXPECT_TRUE(closed) << closed.error().text();
    }
    {
        SCOPED_TRACE("exact names only");
        vantoria_test::TempDir dir;
        auto seven = sleeper(dir, "Kontakt 7");
        auto eight = sleeper(dir, "Kontakt 8");
        auto lower = sleeper(dir, "kontakt 7");
        auto player = sleeper(dir, "Kontakt 7 Player");
        auto running = native::kontakt_running();
        EXPECT_GE(count(running, "Kontakt 7"), 1);
        EXPECT_GE(count(running, "Kontakt 8"), 1);
        // If the two exact names make up the whole list, neither "kontakt 7" nor "Kontakt 7
        // Player" was taken for a Kontakt.
        EXPECT_EQ(count(running, "Kontakt 7") + count(running, "Kontakt 8"),
                  static_cast<long>(running.size()));

        Control control;
        auto closed = native::close_kontakt(control, {5000ms, 20ms});
        EXPECT_TRUE(closed) << closed.error().text();
        // The closed copies are children of this test and stay zombies until ended() reaps them,
        // so close_kontakt has to count a zombie as closed.
        EXPECT_TRUE(seven.ended());
        EXPECT_TRUE(eight.ended());
        EXPECT_TRUE(lower.started());
        EXPECT_TRUE(player.started());
    }
    {
        SCOPED_TRACE("one that stays open");
        vantoria_test::TempDir dir;
        auto eight = stubborn(dir, "Kontakt 8");
        // Without this wait SIGTERM could arrive before bash has set its trap and end the process,
        // and there would be nothing left to time out on.
        ASSERT_TRUE(eight.ignores_term());

        Control waiting;
        auto start = std::chrono::steady_clock::now();
        auto timed_out = native::close_kontakt(waiting, {200ms, 20ms});
        EXPECT_EQ(error_of(timed_out), native::kontakt_still_open_message);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

        Control cancelled;
        std::thread canceller([&] {
            std::this_thread::sleep_for(100ms);
            cancelled.cancel();
        });
        // The limit of 60 seconds is far beyond the cancel at 100 ms, so it is the cancel that
        // ends this wait. The thread refers to the local Control and must be joined before that
        // goes out of scope.
        auto stopped = native::close_kontakt(cancelled, {60'000ms, 20ms});
        canceller.join();
        EXPECT_EQ(error_of(stopped), vantoria_core::pipeline::cancelled_message);
        // Neither the time-out nor the cancel may end in a forced kill.
        EXPECT_TRUE(eight.started());
    }
}

TEST(Trash, MovesIntoTheUsersTrashAndReportsFailures) {
    vantoria_test::TempDir dir;
    // The freedesktop Trash of this process lives under XDG_DATA_HOME, read once by GLib.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::filesystem::create_directories(dir / "library/Samples");
    vantoria_test::write_file(dir / "library/Samples/a.wav", "RIFF");

    auto moved = native::trash(dir / "library");
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_FALSE(std::filesystem::exists(dir / "library"));
    // A trashed item has two parts: the content under files/ and a .trashinfo record of the same
    // name under info/.
    EXPECT_EQ(vantoria_test::read_file(dir / "data/Trash/files/library/Samples/a.wav"), "RIFF");
    EXPECT_TRUE(std::filesystem::exists(dir / "data/Trash/info/library.trashinfo"));

    EXPECT_EQ(error_of(native::trash(dir / "missing")),
              std::string(native::trash_failed_message) + " (" + (dir / "missing") + ")");
    // The paths are one that is not UTF-8, an empty one and one with a NUL inside. The NUL is
    // built by count because a literal "\0" would append nothing, and a C interface would see that
    // path end at "library".
    for (std::string path :
         {std::string("\xff.lib"), std::string(), dir / "library" + std::string(1, '\0') + "x"}) {
        EXPECT_EQ(error_of(native::trash(path)), native::invalid_path_message);
    }
}

}  // namespace
