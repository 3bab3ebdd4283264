// The root broker. pkexec starts it once per run for a desktop user's application, with its
// standard input and output connected to the application. It greets, then serves one launch
// command at a time: the privileged launcher for the writer beside it in its own resources
// folder (a regular file of root's that no one else may change), checked against the SHA-256
// compiled in, and nothing else. The launcher checks the copy of the writer it runs against
// that digest. The request file comes as bytes over the socket (the application read it with
// its own rights); the broker lays them into a stage folder of its own and hands the launcher
// that copy, so root opens no path that the user named. The broker ends when the application
// closes its side.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"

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
    return path.substr(0, path.rfind('/') + 1) + "system_writer";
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

// A fresh folder of root's under /tmp (0700) holding the request file the broker was sent;
// removed with it when the launch ends. Without the bytes the folder stays empty, and the
// launcher finds no request file to copy, as for any request that cannot be read.
class Stage {
  public:
    static std::optional<Stage> create(const std::optional<std::string>& bytes) {
        char name[] = "/tmp/vt-broker.XXXXXXXX";
        if (!mkdtemp(name)) return std::nullopt;
        Stage stage(name);
        if (bytes && !stage.write(*bytes)) return std::nullopt;
        return stage;
    }
    Stage(Stage&& other) noexcept : folder_(std::exchange(other.folder_, "")) {}
    Stage& operator=(Stage&&) = delete;
    ~Stage() {
        if (folder_.empty()) return;
        unlink(request().c_str());
        rmdir(folder_.c_str());
    }

    std::string request() const { return folder_ + "/authorization.json"; }

  private:
    explicit Stage(std::string folder) : folder_(std::move(folder)) {}

    bool write(const std::string& bytes) const {
        vantoria_core::UniqueFd file(
            open(request().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return file && vantoria_core::write_all(file.get(), bytes);
    }

    std::string folder_;
};

broker::Reply serve(const broker::Request& request) {
    std::string writer = own_writer();
    if (!allowed(request.argv, writer)) return {elevation::status_tool_failed, ""};
    auto stage = Stage::create(request.request_file);
    if (!stage) return {elevation::status_tool_failed, ""};
    auto launched = elevation::launch_directly(
        elevation::launch_command(writer, stage->request(), system_writer::built_digest()));
    if (!launched) return {launched.error(), ""};
    std::string output = elevation::read_to_end(launched->output.get(), broker::output_limit);
    launched->output.reset();
    launched->reap();
    return {elevation::status_success, output};
}

}  // namespace

int main() {
    if (geteuid() != 0 || chdir("/") != 0) return 1;
    if (!broker::send_all(1, broker::greeting)) return 1;
    for (;;) {
        auto request = broker::read_request(0);
        if (!request) return 1;  // a stream out of step cannot be trusted further
        if (!*request) return 0;
        if (!broker::send_all(1, broker::encode_reply(serve(**request)))) return 1;
    }
}
