// fastlz::encode followed by decode gives the input back, and the stream stays within the
// bound of one control byte per 32 literals.
#include <cstdint>
#include <string_view>

#include "core/src/fastlz/fastlz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string stream = vantoria_core::fastlz::encode(input);
    if (stream.size() > size + size / 32 + 2) __builtin_trap();
    if (size == 0) return stream.empty() ? 0 : (__builtin_trap(), 0);
    const auto decoded = vantoria_core::fastlz::decode(stream, size);
    if (!decoded || *decoded != input) __builtin_trap();
    return 0;
}
