#include "desktop/src/activation/authorization.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantoria_desktop::activation {

namespace elevation = platform::elevation;

const char* const launcher_script =
    "set -eu; exec 2>/dev/null; umask 077; "
    "fail() { printf 'VT-D1-100-000-%s\\n' \"$1\"; exit 1; }; "
    "stage=$(/usr/bin/mktemp -d /tmp/vt-exec.XXXXXXXX) || fail 003; "
    "trap '/bin/rm -rf -- \"$stage\"' EXIT; trap 'exit 1' HUP INT TERM; "
    "/bin/cp -P -- \"$1\" \"$stage/helper\" || fail 004; "
    "[ -f \"$stage/helper\" ] && [ ! -L \"$stage/helper\" ] || fail 005; "
    "digest=$(/usr/bin/shasum -a 256 -- \"$stage/helper\") || fail 006; "
    "digest=${digest%% *}; "
    "[ \"$digest\" = \"$3\" ] || fail 007; "
    "/bin/chmod 500 \"$stage/helper\" || fail 008; "
    "\"$stage/helper\" \"$2\"";

namespace {

// The right held for the process. Obtained and used by the controller thread, released by the
// main thread only when no job runs, so the two never touch it at the same time.
struct Session {
    std::unique_ptr<elevation::Backend> backend = elevation::root_backend();
    bool held = false;
};

Session& session() {
    static Session instance;
    return instance;
}

// Reads until end of file or until `capacity` bytes are in; returns the count.
size_t read_up_to(int fd, char* into, size_t capacity) {
    size_t got = 0;
    while (got < capacity) {
        ssize_t n = read(fd, into + got, capacity - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

}  // namespace

std::vector<std::string> launch_command(const std::string& writer, const std::string& request,
                                        const std::string& sha256) {
    return {"/usr/bin/env",  "-i",       "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "/bin/sh",       "-p",       "-c",
            launcher_script, "Vantoria", writer,
            request,         sha256};
}

Result<void> prepare() {
    if (rx_prepare_authorization() != 0) return vantoria_core::fail(cancelled_message);
    return {};
}

std::unique_ptr<elevation::Backend> use_backend(std::unique_ptr<elevation::Backend> backend) {
    Session& s = session();
    s.held = false;
    std::swap(s.backend, backend);
    return backend;
}

}  // namespace vantoria_desktop::activation

using vantoria_desktop::activation::read_up_to;
using vantoria_desktop::activation::session;

extern "C" int32_t rx_prepare_authorization(void) {
    auto& s = session();
    if (s.held) return 0;
    int32_t status = s.backend->obtain();
    if (status != 0) return status;
    s.held = true;
    return 0;
}

extern "C" void rx_release_authorization(void) {
    auto& s = session();
    if (!s.held) return;
    s.backend->release();
    s.held = false;
}

extern "C" int32_t rx_authorize(const char* writer, const char* request, const char* sha256,
                                char* output, size_t capacity) {
    namespace elevation = vantoria_desktop::platform::elevation;
    auto& s = session();
    if (!s.held) return elevation::status_denied;
    if (!writer || !request || !sha256 || !output || capacity == 0)
        return elevation::status_tool_failed;
    auto launched =
        s.backend->launch(vantoria_desktop::activation::launch_command(writer, request, sha256));
    if (!launched) return launched.error();
    size_t got = read_up_to(launched->output.get(), output, capacity - 1);
    output[got] = '\0';
    // The rest is drained so that the launched programs never block on a full pipe, and the
    // launcher is waited for, so no child is left behind.
    char rest[4096];
    while (read_up_to(launched->output.get(), rest, sizeof rest) == sizeof rest) {
    }
    launched->output.reset();
    if (launched->reap) launched->reap();
    return 0;
}
