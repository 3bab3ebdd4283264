#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"
#include "desktop/src/platform/elevation/broker_protocol.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace elevation = vantoria_desktop::platform::elevation;
namespace broker = elevation::broker;
namespace private_root = vantoria_test::private_root;
using vantoria_core::UniqueFd;

namespace {

std::string sha256_of(const std::string& bytes) {
    return vantoria_core::encoding::hex(vantoria_core::digest::sha256(bytes));
}

// What a launch through `backend` printed, or its refusal status.
std::expected<std::string, int32_t> run(elevation::Backend& backend,
                                        const std::vector<std::string>& argv) {
    auto launched = backend.launch(argv);
    if (!launched) return std::unexpected(launched.error());
    std::string output = elevation::read_to_end(launched->output.get(), 1 << 20);
    if (launched->reap) launched->reap();
    return output;
}

// The broker started directly (the test runs as root) in place of pkexec.
class Broker : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
        ASSERT_EQ(backend->obtain(), elevation::status_success);
        stub = folder / "stub_writer";
        vantoria_test::write_file(stub, "#!/bin/sh\ntouch \"$1\"\n");
        chmod(stub.c_str(), 0755);
        marker = folder / "ran";
    }

    bool stub_ran() const { return access(marker.c_str(), F_OK) == 0; }

    std::unique_ptr<elevation::Backend> backend = elevation::broker_backend({VT_BROKER});
    vantoria_test::TempDir folder;
    std::string writer_digest = sha256_of(vantoria_test::read_file(VT_WRITER));
    std::string stub, marker;
};

}  // namespace

TEST_F(Broker, RunsTheLauncherWithTheDigestItCarries) {
    // The built writer passes the launcher's check and runs as root: it refuses the empty
    // request.
    std::string request = folder / "request";
    vantoria_test::write_file(request, "");
    EXPECT_EQ(run(*backend, elevation::launch_command(VT_WRITER, request, writer_digest)),
              "VT-D1-102-000-006\n");
    // Another program offered under the same digest is never run.
    EXPECT_EQ(run(*backend, elevation::launch_command(stub, marker, writer_digest)),
              std::unexpected(elevation::status_tool_failed));
    EXPECT_FALSE(stub_ran());
}

TEST_F(Broker, RunsOnlyTheWriterBesideItThatOnlyRootMayChange) {
    // The broker and the writer copied into a folder of their own, as in another bundle.
    std::string bundle = folder / "bundle";
    ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
    std::string copied_broker = bundle + "/elevation_broker";
    std::string beside = bundle + "/system_writer";
    vantoria_test::write_file(copied_broker, vantoria_test::read_file(VT_BROKER));
    ASSERT_EQ(chmod(copied_broker.c_str(), 0755), 0);
    auto own = elevation::broker_backend({copied_broker});
    ASSERT_EQ(own->obtain(), elevation::status_success);
    std::string request = folder / "request";
    vantoria_test::write_file(request, "");
    auto place_writer = [&] {
        unlink(beside.c_str());
        vantoria_test::write_file(beside, vantoria_test::read_file(VT_WRITER));
        chmod(beside.c_str(), 0755);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string writer;
        bool runs;
    } cases[] = {
        {"the writer beside it", [] {}, beside, true},
        {"the writer of another bundle", [] {}, VT_WRITER, false},
        {"a writer of another user", [&] { chown(beside.c_str(), 65534, 65534); }, beside, false},
        {"a writer its group may change", [&] { chmod(beside.c_str(), 0775); }, beside, false},
        {"a link to the writer",
         [&] {
             unlink(beside.c_str());
             symlink(VT_WRITER, beside.c_str());
         },
         beside, false},
        {"a named pipe",
         [&] {
             unlink(beside.c_str());
             mkfifo(beside.c_str(), 0644);
         },
         beside, false},
        {"no writer", [&] { unlink(beside.c_str()); }, beside, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place_writer();
        c.change();
        auto output = run(*own, elevation::launch_command(c.writer, request, writer_digest));
        if (c.runs)
            EXPECT_EQ(output, "VT-D1-102-000-006\n");
        else
            EXPECT_EQ(output, std::unexpected(elevation::status_tool_failed));
    }
}

TEST_F(Broker, RefusesEverythingElseAndKeepsServing) {
    auto launcher =
        elevation::launch_command(stub, marker, sha256_of(vantoria_test::read_file(stub)));
    auto with = [&](size_t index, std::string value) {
        auto argv = elevation::launch_command(VT_WRITER, marker, writer_digest);
        argv[index] = std::move(value);
        return argv;
    };
    auto longer = elevation::launch_command(VT_WRITER, marker, writer_digest);
    longer.push_back("extra");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
    } cases[] = {
        {"the digest of another writer", launcher},
        {"another program", {"/bin/sh", "-c", "touch " + marker}},
        {"another script", with(6, "touch " + marker)},
        {"another environment", with(2, "PATH=/tmp")},
        {"a relative writer path", with(8, "stub_writer")},
        {"a relative request path", with(9, "ran")},
        {"an extra argument", longer},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(*backend, c.argv), std::unexpected(elevation::status_tool_failed));
    }
    EXPECT_FALSE(stub_ran());
    EXPECT_TRUE(run(*backend, elevation::launch_command(VT_WRITER, marker, writer_digest)));
}

TEST_F(Broker, ReleaseEndsTheBrokerAndObtainStartsAnother) {
    backend->release();
    EXPECT_EQ(run(*backend, elevation::launch_command(VT_WRITER, marker, writer_digest)),
              std::unexpected(elevation::status_tool_failed));
    ASSERT_EQ(backend->obtain(), elevation::status_success);
    EXPECT_TRUE(run(*backend, elevation::launch_command(VT_WRITER, marker, writer_digest)));
}

namespace {

// The broker on a socket of the test's own, to speak its protocol byte by byte; in a process
// group of its own, as the foreground job of the application's terminal is, and with a request
// window of `patience` where one is given.
struct RawBroker {
    UniqueFd channel;
    pid_t pid = -1;

    explicit RawBroker(std::optional<std::chrono::milliseconds> patience = std::nullopt) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        channel.reset(ends[0]);
        UniqueFd theirs(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        std::string milliseconds = patience ? std::to_string(patience->count()) : "";
        std::vector<char*> argv = {const_cast<char*>(VT_BROKER)};
        if (patience) {
            argv.push_back(const_cast<char*>("--patience"));
            argv.push_back(milliseconds.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, VT_BROKER, &actions, &attributes, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }

    void send(std::string_view bytes) { ASSERT_TRUE(broker::send_all(channel.get(), bytes)); }

    // Reads the greeting and answers it, as the application does.
    void greet() {
        ASSERT_TRUE(broker::read_greeting(channel.get()));
        send(broker::answer);
    }

    // The broker's reply to one launch request.
    broker::Reply ask(const broker::Request& request) {
        EXPECT_TRUE(broker::send_all(channel.get(), broker::encode_request(request)));
        auto reply = broker::read_reply(channel.get());
        EXPECT_TRUE(reply) << reply.error().text();
        return reply ? *reply : broker::Reply{-1, ""};
    }

    // What the broker says until it closes its side, and then its exit status.
    std::pair<std::string, int> finish() {
        shutdown(channel.get(), SHUT_WR);
        std::string said = elevation::read_to_end(channel.get(), 1 << 20);
        int status = ended();
        return {said, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }

    // The broker's wait status once it has ended (-1 when it is still running after a minute,
    // a bound on a hang only).
    int ended() {
        UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        pollfd end{process.get(), POLLIN, 0};
        if (!process || ::poll(&end, 1, 60'000) != 1) return -1;
        int status = -1;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }
};

std::string number(uint32_t value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

std::string frame(uint32_t size, std::string_view body) {
    return number(size).append(body);
}

}  // namespace

TEST(BrokerProtocol, AStreamOutOfStepEndsTheBroker) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    std::string greeting(broker::greeting), answer(broker::answer);
    struct Case {
        const char* name;
        std::string sent;
        int status;
    } cases[] = {
        {"the application lets go", answer, 0},
        {"no answer to the greeting", "", 1},
        {"another answer", "VT-CLIENT-0\n", 1},
        {"a request over the limit", answer + frame(broker::request_limit + 1, ""), 1},
        {"an argument without its NUL", answer + frame(3, "abc"), 1},
        {"a request cut short", answer + frame(10, "abc"), 1},
        {"a length cut short", answer + "ab", 1},
        {"no word on the request file", answer + frame(0, ""), 1},
        {"a request file marker out of step", answer + frame(0, "") + "\x02", 1},
        {"a request file over the limit",
         answer + frame(0, "") + "\x01" + number(broker::request_file_limit + 1), 1},
        {"a request file cut short", answer + frame(0, "") + "\x01" + number(10) + "abc", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawBroker raw;
        ASSERT_GT(raw.pid, 0);
        raw.send(c.sent);
        EXPECT_EQ(raw.finish(), std::make_pair(greeting, c.status));
    }
}

// In a private root, which shows a build tree below /tmp to an ordinary user wherever it lies.
TEST(BrokerProtocol, ABrokerNotRunningAsRootNeverGreets) {
    private_root::run([] {
        vantoria_test::TempDir folder;
        chmod(folder.path().c_str(), 0755);
        private_root::User nobody = private_root::make_user(folder / "home");
        private_root::run_as(nobody, [] {
            if (::access(VT_BROKER, X_OK) != 0)
                GTEST_SKIP() << "the build tree is out of reach of an ordinary user";
            auto backend = elevation::broker_backend({VT_BROKER});
            EXPECT_EQ(backend->obtain(), elevation::status_denied);
            EXPECT_EQ(run(*backend, {"/bin/true"}), std::unexpected(elevation::status_tool_failed));
        });
    });
}

TEST(BrokerProtocol, AStartThatFailsHoldsNoRight) {
    for (const char* start : {"/bin/false", "/nonexistent/pkexec"}) {
        SCOPED_TRACE(start);
        auto backend = elevation::broker_backend({start});
        EXPECT_NE(backend->obtain(), elevation::status_success);
        EXPECT_EQ(run(*backend, {"/bin/true"}), std::unexpected(elevation::status_tool_failed));
    }
}

// pkexec's own ends without a broker (its words, its status): only where it could ask no one is
// the refusal of its own kind, told on standard error with pkexec's words.
TEST(BrokerProtocol, AStartThatCouldAskNoOneSaysWhy) {
    struct Case {
        std::string said;
        int exit;
        int32_t status;
        std::string told;
    };
    const Case cases[] = {
        {"Error executing command as another user: No authentication agent found.", 127,
         elevation::status_interaction_not_allowed, "no polkit authentication agent runs"},
        {"Error creating textual authentication agent: Error opening current controlling "
         "terminal for the process (`/dev/tty'): No such device or address",
         127, elevation::status_interaction_not_allowed, "no polkit authentication agent runs"},
        {"Error getting authority: Error initializing authority: Could not connect: No such file "
         "or directory",
         127, elevation::status_authority_unreachable, "polkit could not be reached"},
        {"Error executing command as another user: Not authorized", 127, elevation::status_denied,
         ""},
        {"", 126, elevation::status_denied, ""},  // the prompt dismissed
        {"Error executing command as another user: No authentication agent found.", 1,
         elevation::status_denied, ""},  // not pkexec's own end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said + " / " + std::to_string(c.exit));
        auto backend =
            elevation::broker_backend({"/bin/sh", "-c", "printf '%s\\n' \"$0\" >&2; exit $1",
                                       c.said, std::to_string(c.exit)});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(backend->obtain(), c.status);
        std::string told = ::testing::internal::GetCapturedStderr();
        if (c.told.empty()) {
            EXPECT_EQ(told, "");
        } else {
            EXPECT_NE(told.find(c.told), std::string::npos) << told;
            EXPECT_NE(told.find("(pkexec: " + c.said + ")"), std::string::npos) << told;
        }
        EXPECT_EQ(run(*backend, {"/bin/true"}), std::unexpected(elevation::status_tool_failed));
    }
}

TEST(BrokerProtocol, ARootProcessNeedsNoBroker) {
    if (geteuid() != 0) GTEST_SKIP() << "runs as root (CI runs as root)";
    auto backend = elevation::default_backend("/nonexistent/elevation_broker");
    EXPECT_EQ(backend->obtain(), elevation::status_success);
    EXPECT_EQ(run(*backend, {"/bin/echo", "direct"}), "direct\n");
}

// Root opens no path it is sent: whatever the request path names (a file only root may read, a
// folder only root may enter, a device, a path through a link), the launcher gets the broker's
// own copy of the bytes that came with the request, and without bytes the same refusal as any
// request file that could not be read.
TEST(BrokerProtocol, TheRequestPathIsNeverOpenedAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    vantoria_test::TempDir folder;
    std::string through_link = folder / "etc";
    ASSERT_EQ(symlink("/etc", through_link.c_str()), 0);
    std::string digest = sha256_of(vantoria_test::read_file(VT_WRITER));
    RawBroker raw;
    ASSERT_GT(raw.pid, 0);
    raw.greet();
    for (std::string path :
         {std::string("/etc/shadow"), std::string("/root/does-not-exist"), std::string("/dev/zero"),
          through_link + "/shadow", folder / "missing.json"}) {
        SCOPED_TRACE(path);
        auto argv = elevation::launch_command(VT_WRITER, path, digest);
        EXPECT_EQ(raw.ask({argv, std::nullopt}).output, "VT-D1-100-000-009\n");
        // The empty request the writer refuses, whatever the path would have held.
        EXPECT_EQ(raw.ask({argv, ""}).output, "VT-D1-102-000-006\n");
    }
    EXPECT_EQ(raw.finish().second, 0);
}

namespace {

// The stage folders in /tmp (in a private root: this test's own /tmp) of the broker and of the
// launcher.
std::vector<std::string> stages() {
    std::vector<std::string> found;
    for (const auto& name : vantoria_test::list_folder("/tmp"))
        if (name.starts_with("vt-broker.") || name.starts_with("vt-exec.")) found.push_back(name);
    std::sort(found.begin(), found.end());
    return found;
}

// Core files where the broker, the launcher and the writer run ("/"; the kernel's pattern here
// is a plain file name in the current folder).
std::vector<std::string> cores() {
    std::vector<std::string> found;
    for (const auto& name : vantoria_test::list_folder("/"))
        if (name.starts_with("core")) found.push_back(name);
    return found;
}

// Watches /tmp for new entries.
class TmpWatch {
  public:
    TmpWatch() : fd_(inotify_init1(IN_CLOEXEC)) { inotify_add_watch(fd_.get(), "/tmp", IN_CREATE); }

    // Waits for the next entry of /tmp whose name starts with `prefix`; false when none comes
    // within a minute (a bound on a hang only).
    bool created(std::string_view prefix) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            pollfd ready{fd_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 60'000) != 1) return false;
            ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n <= 0) return false;
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->len && std::string_view(event->name).starts_with(prefix)) return true;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

  private:
    UniqueFd fd_;
};

std::string writer_digest() {
    return sha256_of(vantoria_test::read_file(VT_WRITER));
}

}  // namespace

// The request window: a caller that was greeted and says nothing, or whose bytes stop coming
// partway, is given up after the broker's patience (shortened here).
TEST(BrokerProtocol, ACallerThatStallsIsGivenUp) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    std::string answer(broker::answer);
    struct Case {
        const char* name;
        std::string sent;
    } cases[] = {
        {"greeted, then nothing", ""},
        {"an answer cut short", answer.substr(0, 4)},
        {"a request that stops coming", answer + frame(100, std::string(40, 'a'))},
        {"a request file that stops coming", answer + frame(0, "") + "\x01" + number(10) + "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawBroker raw(std::chrono::milliseconds(300));
        ASSERT_GT(raw.pid, 0);
        ASSERT_TRUE(broker::read_greeting(raw.channel.get()));
        raw.send(c.sent);
        // The channel stays open: only the broker's patience can end it.
        int status = raw.ended();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

// A request whose bytes keep coming is read whole, however long it takes in all: here a request
// file of the largest size sent in slices, each within the broker's patience, over a time
// several times as long.
TEST(BrokerProtocol, ASlowButSteadySenderIsReadToTheLimit) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    private_root::run([] {
        const auto patience = std::chrono::milliseconds(2000);
        RawBroker raw(patience);
        ASSERT_GT(raw.pid, 0);
        raw.greet();
        broker::Request request{
            elevation::launch_command(VT_WRITER, "/nowhere/request.json", writer_digest()),
            std::string(broker::request_file_limit - 1, ' ')};
        std::string sent = broker::encode_request(request);
        const size_t slices = 24, slice = sent.size() / slices + 1;
        for (size_t at = 0; at < sent.size(); at += slice) {
            raw.send(std::string_view(sent).substr(at, slice));
            std::this_thread::sleep_for(patience / 8);  // the sender's pace
        }
        auto reply = broker::read_reply(raw.channel.get());
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->status, elevation::status_success);
        EXPECT_TRUE(reply->output.starts_with("VT-D1-102-")) << reply->output;
        EXPECT_EQ(raw.finish().second, 0);
    });
}

// Whatever the application's terminal sends the broker's process group, in the request window
// and during a launch, with the core limit raised: the broker ends with the signal's status (a
// stop it does not take: it goes on serving), no core file is written and no stage is left. A
// hang-up of the application ends it the same way.
TEST(BrokerProtocol, NoSignalLeavesACoreOrAStage) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    private_root::run([] {
        struct rlimit unlimited {
            RLIM_INFINITY, RLIM_INFINITY
        };
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
        broker::Request request{
            elevation::launch_command(VT_WRITER, "/nowhere/request.json", writer_digest()),
            std::string(8 << 20, ' ')};
        const std::string sent = broker::encode_request(request);
        constexpr int hang_up = 0;
        for (bool launching : {false, true}) {
            for (int signal_number :
                 {SIGINT, SIGQUIT, SIGTSTP, SIGHUP, SIGTERM, SIGPIPE, hang_up}) {
                SCOPED_TRACE(
                    std::string(launching ? "during a launch: " : "in the request window: ") +
                    (signal_number ? sigabbrev_np(signal_number) : "hang-up"));
                TmpWatch watch;
                RawBroker raw;
                ASSERT_GT(raw.pid, 0);
                raw.greet();
                if (launching) {
                    raw.send(sent);
                    ASSERT_TRUE(watch.created("vt-exec.")) << "no launch was seen";
                } else {
                    raw.send(sent.substr(0, 10));
                }
                if (signal_number == hang_up)
                    raw.channel.reset();
                else
                    ASSERT_EQ(kill(-raw.pid, signal_number), 0);
                if (signal_number == SIGTSTP) {
                    if (!launching) raw.send(sent.substr(10));
                    auto reply = broker::read_reply(raw.channel.get());
                    ASSERT_TRUE(reply) << reply.error();
                    EXPECT_TRUE(reply->output.starts_with("VT-D1-102-")) << reply->output;
                    EXPECT_EQ(raw.finish().second, 0);
                } else {
                    int status = raw.ended();
                    int expected = signal_number == hang_up ? 1 : 128 + signal_number;
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected) << status;
                }
                EXPECT_EQ(stages(), std::vector<std::string>{});
                EXPECT_EQ(cores(), std::vector<std::string>{});
            }
        }
    });
}

// The stages of a broker or launcher killed outright are removed by the next broker's start:
// the broker's once no broker holds its lock, the launcher's once no launcher runs on the
// machine. Folders of the same naming that are not stale stages (another user's, a link, a
// folder open to others, a broker stage whose lock is held) are left alone.
TEST(BrokerProtocol, NoStageOutlivesItsBroker) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    private_root::run([] {
        // A broker killed while it stages a request.
        broker::Request big{
            elevation::launch_command(VT_WRITER, "/nowhere/request.json", writer_digest()),
            std::string(broker::request_file_limit - 1, ' ')};
        std::string sent = broker::encode_request(big);
        {
            TmpWatch watch;
            RawBroker raw;
            ASSERT_GT(raw.pid, 0);
            raw.greet();
            std::thread sender([&] { (void)broker::send_all(raw.channel.get(), sent); });
            bool seen = watch.created("vt-broker.");
            kill(raw.pid, SIGKILL);
            raw.ended();
            shutdown(raw.channel.get(), SHUT_RDWR);
            sender.join();
            ASSERT_TRUE(seen) << "no stage was seen";
        }
        // Had its launch begun, the launcher would run on to its end: it is waited for.
        (void)elevation::take_launch_lock(LOCK_EX);
        ASSERT_EQ(stages().size(), 1u);
        EXPECT_EQ(stages()[0].size(), std::string("vt-broker.").size() + 8) << stages()[0];
        // What a killed launcher left, and folders of the same naming that are not stale stages.
        auto folder_at = [](const std::string& name, mode_t mode, uid_t owner) {
            std::string path = "/tmp/" + name;
            EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
            EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
            EXPECT_EQ(chmod(path.c_str(), mode), 0);
            return path;
        };
        std::string launcher_stage = folder_at("vt-exec.Stale123", 0700, 0);
        vantoria_test::write_file(launcher_stage + "/helper", "#!/bin/sh\n");
        vantoria_test::write_file(launcher_stage + "/authorization.json", "{}");
        folder_at("vt-broker.Others12", 0700, 65534);
        folder_at("vt-exec.Others12", 0700, 65534);
        folder_at("vt-broker.OpenOne1", 0755, 0);
        std::string held = folder_at("vt-broker.Held1234", 0700, 0);
        UniqueFd lock(open(held.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
        ASSERT_EQ(symlink(held.c_str(), "/tmp/vt-broker.Linked12"), 0);
        ASSERT_EQ(symlink(launcher_stage.c_str(), "/tmp/vt-exec.Linked12"), 0);
        const std::vector<std::string> not_stale = {"vt-broker.Held1234", "vt-broker.Linked12",
                                                    "vt-broker.OpenOne1", "vt-broker.Others12",
                                                    "vt-exec.Linked12",   "vt-exec.Others12"};
        auto start_a_broker = [] {
            RawBroker next;
            ASSERT_GT(next.pid, 0);
            next.greet();
            EXPECT_EQ(next.finish().second, 0);
        };
        // While a launcher runs somewhere (it holds the launch lock), its stage is not stale.
        {
            UniqueFd running = elevation::take_launch_lock(LOCK_SH);
            ASSERT_TRUE(running);
            start_a_broker();
            auto left = not_stale;
            left.push_back("vt-exec.Stale123");
            std::sort(left.begin(), left.end());
            EXPECT_EQ(stages(), left);
        }
        start_a_broker();
        EXPECT_EQ(stages(), not_stale);
    });
}
