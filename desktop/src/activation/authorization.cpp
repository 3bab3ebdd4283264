#include "desktop/src/activation/authorization.hpp"

#include <cstring>

#include "core/src/paths/paths.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop::activation {

namespace elevation = platform::elevation;

namespace {

// The broker for a desktop user's process lies beside the writer in the resources folder.
std::string broker_path() {
    auto resources = platform_paths::resources();
    return resources ? vantoria_core::paths::join(*resources, "elevation_broker") : "";
}

// The right held for the process. Obtained and used by the controller thread, released by the
// main thread only when no job runs, so the two never touch it at the same time.
struct Session {
    std::unique_ptr<elevation::Backend> backend = elevation::default_backend(broker_path());
    bool held = false;
};

Session& session() {
    static Session instance;
    return instance;
}

}  // namespace

Result<void> prepare() {
    switch (rx_prepare_authorization()) {
        case elevation::status_success:
            return {};
        case elevation::status_interaction_not_allowed:
            return vantoria_core::fail(authorization_no_agent_message);
        case elevation::status_authority_unreachable:
            return vantoria_core::fail(authorization_no_authority_message);
        default:
            return vantoria_core::fail(authorization_cancelled_message);
    }
}

std::unique_ptr<elevation::Backend> use_backend(std::unique_ptr<elevation::Backend> backend) {
    Session& s = session();
    s.held = false;
    std::swap(s.backend, backend);
    return backend;
}

}  // namespace vantoria_desktop::activation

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
    auto launched = s.backend->launch(elevation::launch_command(writer, request, sha256));
    if (!launched) return launched.error();
    // Read to the end, so that the launcher is waited for and no child is left behind.
    std::string kept = elevation::read_to_end(launched->output.get(), capacity - 1);
    std::memcpy(output, kept.data(), kept.size());
    output[kept.size()] = '\0';
    launched->output.reset();
    if (launched->reap) launched->reap();
    return 0;
}
