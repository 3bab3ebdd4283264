// The root broker. pkexec starts it once per run for a desktop user's application, with its
// standard input and output connected to the application. It greets, then serves one launch
// command at a time: the privileged launcher for the writer beside it in its own resources
// folder (a regular file of root's that no one else may change), checked against the SHA-256
// compiled in, with an absolute request path, and nothing else. The launcher checks the copy of
// the writer it runs against that digest. The broker ends when the application closes its side.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/src/platform/elevation/broker_protocol.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "writer/digest.hpp"

namespace {

namespace elevation = vantoria_desktop::platform::elevation;
namespace broker = elevation::broker;

constexpr size_t writer_arg = 8, request_arg = 9;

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

bool allowed(const std::vector<std::string>& argv, const std::string& writer) {
    return argv.size() == 11 && !writer.empty() && argv[writer_arg] == writer &&
           root_file(writer) && argv[request_arg].starts_with('/') &&
           argv ==
               elevation::launch_command(writer, argv[request_arg], system_writer::built_digest());
}

broker::Reply serve(const std::vector<std::string>& argv) {
    if (!allowed(argv, own_writer())) return {elevation::status_tool_failed, ""};
    auto launched = elevation::launch_directly(argv);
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
