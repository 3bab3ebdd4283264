/*
 * Wraps the path in a GFile and has GIO trash it synchronously, so the caller waits until the item
 * is moved or a GError explains the refusal.
 */
#include "desktop/src/platform/trash/trash.hpp"

#include <gio/gio.h>

#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_desktop::platform::trash {

vantoria_core::Result<void> move_to_trash(const std::string& path) {
    glib::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    glib::GErrorPtr error;
    if (g_file_trash(file.get(), nullptr, error.out())) return {};
    return vantoria_core::fail(error.message("trash failed"));
}

}  // namespace vantoria_desktop::platform::trash
