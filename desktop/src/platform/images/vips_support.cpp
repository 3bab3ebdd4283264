#include "desktop/src/platform/images/vips_support.hpp"

#include <mutex>

namespace vantoria_desktop::platform::images::vips_support {

vantoria_core::Result<void> start() {
    static int status = -1;
    static std::once_flag once;
    std::call_once(once, [] {
        status = VIPS_INIT("Vantoria");
        if (status != 0) return;
        // One worker: the pictures are small, and every worker thread keeps its own buffers
        // (and an allocator arena) for as long as the process runs.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        vips_cache_set_max_mem(0);
        vips_cache_set_max_files(0);
    });
    if (status != 0) return vantoria_core::fail("libvips could not start");
    return {};
}

std::unexpected<std::string> failure(const char* fallback) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (message.empty()) message = fallback;
    return vantoria_core::fail(std::move(message));
}

}  // namespace vantoria_desktop::platform::images::vips_support
