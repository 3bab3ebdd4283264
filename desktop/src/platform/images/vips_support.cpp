/*
 * Opens libvips at run time, looks up the functions in use, checks the interface version, and
 * starts and configures the library. The outcome, a function table or an error text, is kept in
 * one process-wide object filled on first use. Callers get the table from start and, when a
 * library call fails, turn its error buffer into a message with failure, which reads the same
 * table and therefore needs a successful start before it.
 */
#include "desktop/src/platform/images/vips_support.hpp"

#include "core/src/result/page_text.hpp"

#include <dlfcn.h>

#include <mutex>

namespace vantoria_desktop::platform::images::vips_support {

namespace {

// The outcome of the one attempt to load. The table may be partly filled when the error is set, so
// the error has to be looked at first.
struct Loaded {
    Api api{};
    std::string error;  // empty once the library has started
};

// The address of `name` in `library` as the type of `slot`; false when it is missing.
template <class Function>
bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, name));
    return slot != nullptr;
}

std::string loader_error(const char* fallback) {
    // dlerror returns the text of the latest loader failure and forgets it, or null when there is
    // none, so it has to be asked before another loader call.
    const char* text = ::dlerror();
    return text ? std::string(text) : std::string(fallback);
}

Loaded load() {
    Loaded loaded;
    // Kept for the rest of the process: libvips cannot be shut down and started again.
    void* library = ::dlopen(VT_VIPS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = loader_error("libvips could not be loaded"_tr);
        return loaded;
    }
    Api& api = loaded.api;
    // These functions serve only the start-up below, so they stay local instead of joining the
    // table.
    decltype(&::vips_version) version = nullptr;
    decltype(&::vips_init) init = nullptr;
    decltype(&::vips_concurrency_set) concurrency_set = nullptr;
    decltype(&::vips_cache_set_max) cache_set_max = nullptr;
    decltype(&::vips_cache_set_max_mem) cache_set_max_mem = nullptr;
    decltype(&::vips_cache_set_max_files) cache_set_max_files = nullptr;
    // The chain stops at the first missing name, so the loader's text speaks of that one. A
    // function added to Api needs a line here too, or its pointer stays null.
    const bool bound = bind(library, "vips_version", version) && bind(library, "vips_init", init) &&
                       bind(library, "vips_concurrency_set", concurrency_set) &&
                       bind(library, "vips_cache_set_max", cache_set_max) &&
                       bind(library, "vips_cache_set_max_mem", cache_set_max_mem) &&
                       bind(library, "vips_cache_set_max_files", cache_set_max_files) &&
                       bind(library, "vips_addalpha", api.addalpha) &&
                       bind(library, "vips_cast_uchar", api.cast_uchar) &&
                       bind(library, "vips_colourspace", api.colourspace) &&
                       bind(library, "vips_error_buffer", api.error_buffer) &&
                       bind(library, "vips_error_clear", api.error_clear) &&
                       bind(library, "vips_format_sizeof", api.format_sizeof) &&
                       bind(library, "vips_image_get_bands", api.image_get_bands) &&
                       bind(library, "vips_image_get_format", api.image_get_format) &&
                       bind(library, "vips_image_get_height", api.image_get_height) &&
                       bind(library, "vips_image_get_width", api.image_get_width) &&
                       bind(library, "vips_image_hasalpha", api.image_hasalpha) &&
                       bind(library, "vips_image_new_from_buffer", api.image_new_from_buffer) &&
                       bind(library, "vips_image_new_from_memory", api.image_new_from_memory) &&
                       bind(library, "vips_image_write_to_memory", api.image_write_to_memory) &&
                       bind(library, "vips_jpegload_buffer", api.jpegload_buffer) &&
                       bind(library, "vips_pngload_buffer", api.pngload_buffer) &&
                       bind(library, "vips_pngsave_buffer", api.pngsave_buffer) &&
                       bind(library, "vips_resize", api.resize) &&
                       bind(library, "vips_webpload_buffer", api.webpload_buffer) &&
                       bind(library, "vips_webpsave_buffer", api.webpsave_buffer);
    if (!bound) {
        loaded.error = loader_error("libvips lacks a function"_tr);
        return loaded;
    }
    // The check of VIPS_INIT: the library's interface must be the one these headers describe.
    if (version(3) - version(5) != VIPS_LIBRARY_CURRENT - VIPS_LIBRARY_AGE) {
        // Current minus age is the oldest interface the library still supports. With headers at
        // current 60 and age 18 the difference is 42; a library at 61 and 19 also gives 42 and
        // passes, while one at 61 and 0 is refused. The test comes before init, so a mismatched
        // library is not started.
        loaded.error = "libvips has another interface version than the one built against"_tr;
        return loaded;
    }
    if (init("Vantoria") != 0) {
        loaded.error = "libvips could not start"_tr;
        return loaded;
    }
    // One worker: the pictures are small, and every worker thread keeps its own buffers (and an
    // allocator arena) for as long as the process runs.
    concurrency_set(1);
    // The cache has separate limits for operations, memory and open files, and all three are set
    // to zero.
    cache_set_max(0);
    cache_set_max_mem(0);
    cache_set_max_files(0);
    return loaded;
}

const Loaded& loaded() {
    static Loaded instance;
    static std::once_flag once;
    // Threads that arrive during the first load wait for it to finish, and then share the same
    // object. A load that returned an error also counts as done, so it is not tried again in this
    // process.
    std::call_once(once, [] { instance = load(); });
    return instance;
}

}  // namespace

vantoria_core::Result<const Api*> start() {
    const Loaded& library = loaded();
    if (!library.error.empty()) return vantoria_core::fail(library.error);
    // The table lives in a static object, so callers may keep the pointer between calls.
    return &library.api;
}

std::unexpected<vantoria_core::Error> failure(const char* fallback) {
    const Api& api = loaded().api;
    // The text is copied before the buffer is cleared, since the buffer belongs to the library.
    // Left uncleared, it would add this text to the message of the next failure.
    std::string message = api.error_buffer();
    api.error_clear();
    // libvips ends its messages with a line feed. A buffer holding nothing else becomes empty here
    // and so gives way to the fallback.
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (message.empty()) message = fallback;
    return vantoria_core::fail(std::move(message));
}

}  // namespace vantoria_desktop::platform::images::vips_support
