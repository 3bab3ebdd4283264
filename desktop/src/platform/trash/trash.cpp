#include "desktop/src/platform/trash/trash.hpp"

#include <gio/gio.h>

namespace vantoria_desktop::platform::trash {

vantoria_core::Result<void> move_to_trash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return {};
    std::string message = error ? error->message : "trash failed";
    if (error) g_error_free(error);
    return vantoria_core::fail(std::move(message));
}

}  // namespace vantoria_desktop::platform::trash
