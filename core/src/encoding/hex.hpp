#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vantoria_core::encoding {

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);
// The bytes of an even-length hexadecimal text (either case), or nothing.
std::optional<std::string> unhex(std::string_view text);

}  // namespace vantoria_core::encoding
