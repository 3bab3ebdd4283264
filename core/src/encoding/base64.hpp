#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding). The decoder is strict: padding required,
// no white space, no characters outside the alphabet, unused bits zero.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_core::encoding {

std::string base64_encode(std::string_view bytes);
// The decoded bytes, or nothing when the text is not strict Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vantoria_core::encoding
