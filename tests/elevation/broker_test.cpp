#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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

// The broker on a socket of the test's own, to speak its protocol byte by byte.
struct RawBroker {
    UniqueFd channel;
    pid_t pid = -1;

    RawBroker() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        channel.reset(ends[0]);
        UniqueFd theirs(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
        char* argv[] = {const_cast<char*>(VT_BROKER), nullptr};
        if (posix_spawn(&pid, VT_BROKER, &actions, nullptr, argv, environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    void send(std::string_view bytes) { ASSERT_TRUE(broker::send_all(channel.get(), bytes)); }

    // The broker's reply to one launch request.
    broker::Reply ask(const broker::Request& request) {
        EXPECT_TRUE(broker::send_all(channel.get(), broker::encode_request(request)));
        auto reply = broker::read_reply(channel.get());
        EXPECT_TRUE(reply) << reply.error();
        return reply ? *reply : broker::Reply{-1, ""};
    }

    // What the broker says until it closes its side, and then its exit status.
    std::pair<std::string, int> finish() {
        shutdown(channel.get(), SHUT_WR);
        std::string said = elevation::read_to_end(channel.get(), 1 << 20);
        int status = -1;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {said, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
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
    std::string greeting(broker::greeting);
    struct Case {
        const char* name;
        std::string sent;
        int status;
    } cases[] = {
        {"the application lets go", "", 0},
        {"a request over the limit", frame(broker::request_limit + 1, ""), 1},
        {"an argument without its NUL", frame(3, "abc"), 1},
        {"a request cut short", frame(10, "abc"), 1},
        {"a length cut short", "ab", 1},
        {"no word on the request file", frame(0, ""), 1},
        {"a request file marker out of step", frame(0, "") + "\x02", 1},
        {"a request file over the limit",
         frame(0, "") + "\x01" + number(broker::request_file_limit + 1), 1},
        {"a request file cut short", frame(0, "") + "\x01" + number(10) + "abc", 1},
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
    ASSERT_TRUE(broker::read_greeting(raw.channel.get()));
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

// The broker's stage folders in /tmp (in a private root: this test's own /tmp).
std::vector<std::string> stages() {
    std::vector<std::string> found;
    for (const auto& name : vantoria_test::list_folder("/tmp"))
        if (name.starts_with("vt-broker.")) found.push_back(name);
    return found;
}

bool ended_within(pid_t pid, std::chrono::seconds limit, int& status) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(20'000);
    }
    return false;
}

}  // namespace

// A broker that stops partway through a request is given up: it ends with its stream out of
// step, long before a sender that never finishes would be waited for.
TEST(BrokerProtocol, ARequestThatStopsComingEndsTheBroker) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
    RawBroker raw;
    ASSERT_GT(raw.pid, 0);
    raw.send(frame(100, std::string(40, 'a')));
    int status = 0;
    ASSERT_TRUE(ended_within(raw.pid, broker::request_patience + std::chrono::seconds(20), status))
        << "the broker still waits for the rest of the request";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// A broker stopped during a launch removes its stage folder, whatever signal stops it; the
// stage of a broker killed outright is removed by the next broker's start. Stage folders of
// that naming that are not a broker's own (another user's, a link, a folder open to others,
// one whose lock is held) are left alone.
TEST(BrokerProtocol, NoStageOutlivesItsBroker) {
    if (geteuid() != 0) GTEST_SKIP() << "the broker runs as root (CI runs as root)";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the stage lives only from the broker's reading of the request to the end of "
                    "its launch, a moment this watch can miss in a sanitizer build on a loaded "
                    "machine";
#endif
    private_root::run([] {
        std::string digest = sha256_of(vantoria_test::read_file(VT_WRITER));
        broker::Request big{elevation::launch_command(VT_WRITER, "/nowhere/request.json", digest),
                            std::string(broker::request_file_limit - 1, ' ')};
        std::string sent = broker::encode_request(big);
        for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
            SCOPED_TRACE(strsignal(signal_number));
            RawBroker raw;
            ASSERT_GT(raw.pid, 0);
            ASSERT_TRUE(broker::read_greeting(raw.channel.get()));
            std::thread sender([&] { (void)broker::send_all(raw.channel.get(), sent); });
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (stages().empty() && std::chrono::steady_clock::now() < until)
                usleep(500);
            std::vector<std::string> during = stages();
            kill(raw.pid, signal_number);
            int status = 0;
            EXPECT_TRUE(ended_within(raw.pid, std::chrono::seconds(30), status));
            shutdown(raw.channel.get(), SHUT_RDWR);
            sender.join();
            ASSERT_EQ(during.size(), 1u) << "no stage was seen during the launch";
            EXPECT_EQ(during[0].size(), std::string("vt-broker.").size() + 8) << during[0];
            if (signal_number != SIGKILL) {
                EXPECT_EQ(stages(), std::vector<std::string>{});
            }
        }
        // What a killed broker left, and folders of the same naming that are not stale stages.
        auto folder_at = [](const std::string& name, mode_t mode, uid_t owner) {
            std::string path = "/tmp/" + name;
            EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
            EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
            EXPECT_EQ(chmod(path.c_str(), mode), 0);
            return path;
        };
        vantoria_test::write_file(folder_at("vt-broker.Stale123", 0700, 0) + "/authorization.json",
                                  "{}");
        folder_at("vt-broker.Others12", 0700, 65534);
        folder_at("vt-broker.OpenOne1", 0755, 0);
        std::string held = folder_at("vt-broker.Held1234", 0700, 0);
        UniqueFd lock(open(held.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_EQ(flock(lock.get(), LOCK_EX), 0);
        ASSERT_EQ(symlink(held.c_str(), "/tmp/vt-broker.Linked12"), 0);
        RawBroker next;
        ASSERT_GT(next.pid, 0);
        ASSERT_TRUE(broker::read_greeting(next.channel.get()));
        auto left = stages();
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"vt-broker.Held1234", "vt-broker.Linked12",
                                                  "vt-broker.OpenOne1", "vt-broker.Others12"}));
        EXPECT_EQ(next.finish().second, 0);
    });
}
