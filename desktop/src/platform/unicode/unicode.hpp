#pragma once
// Unicode text operations the standard library lacks.
#include <string>
#include <string_view>

namespace vantoria_desktop::platform::unicode {

// Full Unicode lower-casing of valid UTF-8 text (special casings included).
std::string lower_case(std::string_view text);

}  // namespace vantoria_desktop::platform::unicode
