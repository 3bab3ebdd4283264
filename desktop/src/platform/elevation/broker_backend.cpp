#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/src/fd/read.hpp"
#include "core/src/fd/write.hpp"
#include "desktop/src/platform/elevation/broker_protocol.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"

extern char** environ;

namespace vantoria_desktop::platform::elevation {

namespace {

using vantoria_core::UniqueFd;

// The broker speaks on its standard input and output, both one end of a socket pair; its
// standard error (and pkexec's) goes to `errors`, a file that is read only when no broker
// greeted.
std::expected<pid_t, int32_t> spawn_on(const std::vector<std::string>& start, int channel,
                                       int errors) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel, 0);
    posix_spawn_file_actions_adddup2(&actions, channel, 1);
    if (errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& arg : start)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, start[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected(status_tool_failed);
    return pid;
}

// The output of one launch, readable from its start like the pipe of a direct launch.
std::expected<UniqueFd, int32_t> readable_copy(const std::string& output) {
    UniqueFd file(memfd_create("vt-launch-output", MFD_CLOEXEC));
    if (!file || !vantoria_core::write_all(file.get(), output) ||
        lseek(file.get(), 0, SEEK_SET) != 0)
        return std::unexpected(status_tool_failed);
    return file;
}

// The request file of a launch command, read with this process's rights (the broker's
// caller's): opened without following a final link and without blocking, a regular file, at
// most the broker's limit. Nothing when it cannot be read, whatever the reason, so that the
// launcher's refusal tells nothing about a path this user may not read.
std::optional<std::string> read_request_file(const std::vector<std::string>& argv) {
    if (argv.size() <= request_argument) return std::nullopt;
    UniqueFd file(open(argv[request_argument].c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    auto bytes = vantoria_core::read_at_most(file.get(), broker::request_file_limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// pkexec's status when it could not obtain the authorization (any reason but a dismissed
// prompt, which ends it with 126).
constexpr int pkexec_not_authorized = 127;

// What pkexec said on standard error (at most 4 KiB), from the file it wrote.
std::string said_in(int errors) {
    char text[4096];
    ssize_t n = errors >= 0 ? ::pread(errors, text, sizeof text, 0) : -1;
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// The status of a start that ended without a greeting. pkexec tells that it could ask no one
// only in its own words, which it never translates: no authentication agent in the session, or
// no authority to ask (no system bus, no polkitd). Those are told on standard error, naming
// pkexec's words; any other end is a refusal.
int32_t refusal(int wait_status, const std::string& said) {
    if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != pkexec_not_authorized)
        return status_denied;
    struct Reason {
        const char* words;
        const char* meaning;
        int32_t status;
    };
    static constexpr Reason reasons[] = {
        {"No authentication agent found", "no polkit authentication agent runs in this session",
         status_interaction_not_allowed},
        // No agent, and no terminal for pkexec's own textual one.
        {"Error creating textual authentication agent",
         "no polkit authentication agent runs in this session", status_interaction_not_allowed},
        {"Error getting authority", "polkit could not be reached (no system bus, or no polkitd)",
         status_authority_unreachable},
    };
    for (const Reason& reason : reasons) {
        if (said.find(reason.words) == std::string::npos) continue;
        std::string line = said.substr(0, said.find('\n'));
        std::fprintf(stderr,
                     "Vantoria: pkexec could not ask for the administrator password: %s "
                     "(pkexec: %s)\n",
                     reason.meaning, line.c_str());
        return reason.status;
    }
    return status_denied;
}

class BrokerBackend : public Backend {
  public:
    explicit BrokerBackend(std::vector<std::string> start) : start_(std::move(start)) {}
    ~BrokerBackend() override { release(); }

    int32_t obtain() override {
        release();
        if (start_.empty()) return status_denied;
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return status_tool_failed;
        UniqueFd ours(ends[0]), theirs(ends[1]);
        UniqueFd errors(memfd_create("vt-pkexec-errors", MFD_CLOEXEC));
        auto pid = spawn_on(start_, theirs.get(), errors.get());
        if (!pid) return pid.error();
        theirs.reset();
        channel_ = std::move(ours);
        pid_ = *pid;
        // The greeting comes only from a broker running as root; pkexec ends without it when
        // the user dismisses the prompt or is refused, or when it can ask no one.
        if (!broker::read_greeting(channel_.get())) {
            int ended = end_broker();
            return refusal(ended, said_in(errors.get()));
        }
        if (!broker::send_all(channel_.get(), broker::answer)) {
            release();
            return status_tool_failed;
        }
        return status_success;
    }

    void release() override { end_broker(); }

    std::expected<Launched, int32_t> launch(const std::vector<std::string>& argv) override {
        if (!channel_) return std::unexpected(status_tool_failed);
        auto reply = exchange(argv);
        if (!reply) {
            release();  // a broker that stops making sense is not talked to again
            return std::unexpected(status_tool_failed);
        }
        if (reply->status != status_success) return std::unexpected(reply->status);
        auto output = readable_copy(reply->output);
        if (!output) return std::unexpected(output.error());
        return Launched{std::move(*output), {}};
    }

  private:
    // Closing the channel ends the broker; it is waited for. Its wait status, 0 when none ran.
    int end_broker() {
        channel_.reset();
        int status = 0;
        if (pid_ < 0) return status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    vantoria_core::Result<broker::Reply> exchange(const std::vector<std::string>& argv) {
        broker::Request request{argv, read_request_file(argv)};
        TRY(broker::send_all(channel_.get(), broker::encode_request(request)));
        return broker::read_reply(channel_.get());
    }

    std::vector<std::string> start_;
    UniqueFd channel_;
    pid_t pid_ = -1;
};

}  // namespace

std::unique_ptr<Backend> broker_backend(std::vector<std::string> start) {
    return std::make_unique<BrokerBackend>(std::move(start));
}

std::vector<std::string> pkexec_command(const std::string& broker) {
    return {"/usr/bin/pkexec", broker};
}

std::unique_ptr<Backend> default_backend(const std::string& broker) {
    if (geteuid() == 0) return root_backend();
    return broker_backend(pkexec_command(broker));
}

}  // namespace vantoria_desktop::platform::elevation
