#include "desktop/src/platform/unicode/unicode.hpp"

#include <glib.h>

namespace vantoria_desktop::platform::unicode {

std::string lower_case(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lowered);
    g_free(lowered);
    return result;
}

}  // namespace vantoria_desktop::platform::unicode
