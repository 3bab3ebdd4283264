// The root broker. pkexec starts it once per run for a desktop user's application, with its
// standard input and output connected to the application. It greets, then serves one launch
// command at a time: the privileged launcher for the writer beside it in its own resources
// folder (a regular file of root's that no one else may change), checked against the SHA-256
// compiled in, and nothing else. The launcher checks the copy of the writer it runs against
// that digest. The request file comes as bytes over the socket (the application read it with
// its own rights); the broker lays them into a stage folder of its own and hands the launcher
// that copy, so root opens no path that the user named. It never dumps core (its memory holds
// the request): it makes itself non-dumpable with a core limit of 0 before it reads anything.
// The broker ends when the application closes its side, when the answer to its greeting or a
// request's next bytes do not come within broker::request_patience, and on every signal that
// the application's terminal can send it (pkexec keeps it in the application's process group):
// SIGINT, SIGQUIT, SIGHUP, SIGTERM and SIGPIPE end it, removing its stage folder, after the
// launch that runs (in a session of its own, out of the terminal's reach) has ended and removed
// its own; SIGTSTP, SIGTTIN and SIGTTOU do not stop it. The stages of a broker or a launcher
// that was killed outright are removed by the next broker's start.
//   elevation_broker [--patience MILLISECONDS]   (a test's shorter request window)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"

#include "desktop/src/platform/elevation/broker_protocol.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "writer_digest.hpp"

namespace {

namespace elevation = vantoria_desktop::platform::elevation;
namespace broker = elevation::broker;

using elevation::request_argument;
using elevation::writer_argument;

// The writer in the broker's own folder, or "" when the broker cannot tell where it lies.
std::string own_writer() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof self) return "";
    std::string path(self, static_cast<size_t>(n));
    auto folder = vantoria_core::paths::parent(path);
    return folder ? vantoria_core::paths::join(*folder, "system_writer") : "";
}

// A regular file of root's, not a link, that neither its group nor others may write.
bool root_file(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The launcher for `writer` and the application's request path (its name on the
// application's side; the broker never opens it).
bool allowed(const std::vector<std::string>& argv, const std::string& writer) {
    return argv.size() == 11 && !writer.empty() && argv[writer_argument] == writer &&
           root_file(writer) && argv[request_argument].starts_with('/') &&
           argv == elevation::launch_command(writer, argv[request_argument],
                                             system_writer::built_digest());
}

constexpr std::string_view stage_prefix = "vt-broker.";
// The launcher's stages (mktemp's eight characters are of the same alphabet).
constexpr std::string_view launcher_stage_prefix = "vt-exec.";
constexpr std::string_view stage_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t stage_random_length = 8;
constexpr const char* stage_file = "authorization.json";
constexpr const char* launcher_writer_file = "helper";

// The stage being filled or used, for the signal handler: its folder and its request file.
char stage_folder_path[64];
char stage_file_path[96];
// Set while a launch runs: a signal then ends the broker once the launch has ended.
volatile sig_atomic_t launching = 0;
volatile sig_atomic_t ending_signal = 0;

void remove_stage_and_end(int signal_number) {
    if (stage_file_path[0]) unlink(stage_file_path);
    if (stage_folder_path[0]) rmdir(stage_folder_path);
    _exit(128 + signal_number);
}

void end_on_signal(int signal_number) {
    if (launching)
        ending_signal = signal_number;
    else
        remove_stage_and_end(signal_number);
}

void end_cleanly_on_signals() {
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    sigfillset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE})
        sigaction(signal_number, &action, nullptr);
    for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU})
        signal(signal_number, SIG_IGN);
}

// Neither a signal nor a fault writes this process's memory to a core file.
void never_dump_core() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &none);
}

bool stage_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + stage_random_length)
        return false;
    return name.substr(prefix.size()).find_first_not_of(stage_alphabet) == std::string_view::npos;
}

// The folders in /tmp named with `prefix` that are root's alone and not links, opened.
std::vector<std::pair<std::string, vantoria_core::UniqueFd>> root_stages(int tmp,
                                                                         std::string_view prefix) {
    std::vector<std::string> names;
    // The listing reads through a copy of `tmp`, which shares its position: from the start.
    lseek(tmp, 0, SEEK_SET);
    (void)vantoria_core::files::for_each_entry(
        vantoria_core::UniqueFd(dup(tmp)),
        [&](int, const dirent& entry) -> vantoria_core::Result<void> {
            if (stage_name(entry.d_name, prefix)) names.emplace_back(entry.d_name);
            return {};
        });
    std::vector<std::pair<std::string, vantoria_core::UniqueFd>> found;
    for (auto& name : names) {
        vantoria_core::UniqueFd folder(
            openat(tmp, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (folder && fstat(folder.get(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 077) == 0)
            found.emplace_back(std::move(name), std::move(folder));
    }
    return found;
}

// Removes a stale stage: only the files a stage holds; a folder holding anything else stays.
void remove_stage(int tmp, const std::string& name, int folder,
                  std::initializer_list<const char*> files) {
    for (const char* file : files)
        unlinkat(folder, file, 0);
    unlinkat(tmp, name.c_str(), AT_REMOVEDIR);
}

// Removes the stages in /tmp that no one uses: the broker's stages whose lock (each broker holds
// its stage's) is free, and, when no launcher runs on the machine (the launch lock is free), the
// launcher's stages.
void remove_stale_stages() {
    vantoria_core::UniqueFd tmp(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!tmp) return;
    for (auto& [name, folder] : root_stages(tmp.get(), stage_prefix))
        if (flock(folder.get(), LOCK_EX | LOCK_NB) == 0)
            remove_stage(tmp.get(), name, folder.get(), {stage_file});
    vantoria_core::UniqueFd no_launch = elevation::take_launch_lock(LOCK_EX | LOCK_NB);
    if (!no_launch) return;
    for (auto& [name, folder] : root_stages(tmp.get(), launcher_stage_prefix))
        remove_stage(tmp.get(), name, folder.get(), {launcher_writer_file, stage_file});
}

// A fresh folder of root's under /tmp (0700, eight random characters in its name, locked for
// as long as it lives) holding the request file the broker was sent; removed with it when the
// launch ends. Without the bytes the folder stays empty, and the launcher finds no request file
// to copy, as for any request that cannot be read.
class Stage {
  public:
    static std::optional<Stage> create(const std::optional<std::string>& bytes) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string folder = "/tmp/" + std::string(stage_prefix) + random_part();
            if (mkdir(folder.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return std::nullopt;
            }
            std::strncpy(stage_folder_path, folder.c_str(), sizeof stage_folder_path - 1);
            vantoria_core::UniqueFd fd(
                open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            // Another broker's start may have taken the folder for a stale one before the lock.
            if (!fd || flock(fd.get(), LOCK_EX) != 0 || fstat(fd.get(), &st) != 0 ||
                st.st_nlink == 0) {
                rmdir(folder.c_str());
                stage_folder_path[0] = '\0';
                continue;
            }
            Stage stage(std::move(folder), std::move(fd));
            if (bytes && !stage.write(*bytes)) return std::nullopt;
            return stage;
        }
        return std::nullopt;
    }
    Stage(Stage&& other) noexcept
        : folder_(std::exchange(other.folder_, "")), fd_(std::move(other.fd_)) {}
    Stage& operator=(Stage&&) = delete;
    ~Stage() {
        if (folder_.empty()) return;
        unlinkat(fd_.get(), stage_file, 0);
        rmdir(folder_.c_str());
        stage_file_path[0] = '\0';
        stage_folder_path[0] = '\0';
    }

    std::string request() const { return folder_ + "/" + stage_file; }

  private:
    Stage(std::string folder, vantoria_core::UniqueFd fd)
        : folder_(std::move(folder)), fd_(std::move(fd)) {}

    static std::string random_part() {
        std::string part;
        for (unsigned char byte : vantoria_core::random::bytes(stage_random_length))
            part += stage_alphabet[byte % stage_alphabet.size()];
        return part;
    }

    bool write(const std::string& bytes) const {
        std::strncpy(stage_file_path, request().c_str(), sizeof stage_file_path - 1);
        vantoria_core::UniqueFd file(openat(
            fd_.get(), stage_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return file && vantoria_core::write_all(file.get(), bytes);
    }

    std::string folder_;
    vantoria_core::UniqueFd fd_;
};

broker::Reply serve(const broker::Request& request) {
    std::string writer = own_writer();
    if (!allowed(request.argv, writer)) return {elevation::status_tool_failed, ""};
    auto stage = Stage::create(request.request_file);
    if (!stage) return {elevation::status_success, elevation::stage_failure_line};
    launching = 1;
    auto launched = elevation::launch_directly(
        elevation::launch_command(writer, stage->request(), system_writer::built_digest()));
    std::string output;
    if (launched) {
        output = elevation::read_to_end(launched->output.get(), broker::output_limit);
        launched->output.reset();
        launched->reap();
    }
    launching = 0;
    if (!launched) return {launched.error(), ""};
    return {elevation::status_success, output};
}

// The request window a test asked for (`--patience MILLISECONDS`), never longer than the
// broker's own; nothing for anything else.
std::optional<std::chrono::milliseconds> patience_of(int argc, char** argv) {
    if (argc == 1) return broker::request_patience;
    if (argc != 3 || std::string_view(argv[1]) != "--patience") return std::nullopt;
    std::string_view text = argv[2];
    long milliseconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (error != std::errc() || end != text.data() + text.size() || milliseconds <= 0 ||
        milliseconds > broker::request_patience.count())
        return std::nullopt;
    return std::chrono::milliseconds(milliseconds);
}

}  // namespace

int main(int argc, char** argv) {
    never_dump_core();
    end_cleanly_on_signals();
    auto patience = patience_of(argc, argv);
    if (!patience || geteuid() != 0 || chdir("/") != 0) return 1;
    remove_stale_stages();
    if (!broker::send_all(1, broker::greeting)) return 1;
    if (!broker::read_answer(0, *patience)) return 1;
    for (;;) {
        auto request = broker::read_request(0, *patience);
        if (!request) return 1;  // a stream out of step cannot be trusted further
        if (!*request) return 0;
        auto reply = serve(**request);
        bool sent = broker::send_all(1, broker::encode_reply(reply)).has_value();
        if (ending_signal) return 128 + ending_signal;
        if (!sent) return 1;
    }
}
