/*
 * Lower-cases through GLib, passing the length because a view need not end in NUL, and copies
 * GLib's buffer before it is freed.
 */
#include "desktop/src/platform/unicode/unicode.hpp"

#include <glib.h>

#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_desktop::platform::unicode {

std::string lower_case(std::string_view text) {
    const glib::GMemoryPtr<gchar> lowered(
        g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
    return lowered.get();
}

}  // namespace vantoria_desktop::platform::unicode
