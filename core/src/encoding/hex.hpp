#pragma once
#include <string>
#include <string_view>

namespace vantoria_core::encoding {

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);

}  // namespace vantoria_core::encoding
