/*
 * Writes each byte as two digits, high half first, into a string sized beforehand: 0x0A becomes
 * "0a", and empty input stays empty.
 */
#include "core/src/encoding/hex.hpp"

namespace vantoria_core::encoding {

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 15];
    }
    return out;
}

}  // namespace vantoria_core::encoding
