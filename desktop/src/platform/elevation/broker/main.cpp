// The root broker. pkexec starts it once per run for a desktop user's application, with its
// standard input and output connected to the application. It greets, then serves one launch
// command at a time: the privileged launcher for the writer whose SHA-256 was compiled in, with
// absolute writer and request paths, and nothing else. The launcher checks the copy of the
// writer it runs against that digest. The broker ends when the application closes its side.
#include <unistd.h>

#include <string>
#include <vector>

#include "desktop/src/platform/elevation/broker_protocol.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "writer_digest.hpp"

namespace {

namespace elevation = vantoria_desktop::platform::elevation;
namespace broker = elevation::broker;

constexpr size_t writer_arg = 8, request_arg = 9;

bool allowed(const std::vector<std::string>& argv) {
    return argv.size() == 11 && argv[writer_arg].starts_with('/') &&
           argv[request_arg].starts_with('/') &&
           argv == elevation::launch_command(argv[writer_arg], argv[request_arg],
                                             vantoria_broker::writer_digest);
}

broker::Reply serve(const std::vector<std::string>& argv) {
    if (!allowed(argv)) return {elevation::status_tool_failed, ""};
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
