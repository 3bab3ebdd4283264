// fastlz::decode on any stream: the first four bytes give the declared size (kept below
// 128 KiB so that runs stay fast). A success must be exactly the declared size long.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/src/fastlz/fastlz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t declared;
    std::memcpy(&declared, data, 4);
    declared &= (1u << 17) - 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
    const auto decoded = vantoria_core::fastlz::decode(stream, declared);
    if (decoded && decoded->size() != declared) __builtin_trap();
    return 0;
}
