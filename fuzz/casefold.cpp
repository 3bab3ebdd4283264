// casefold::fold gives valid UTF-8 for any bytes, and folding again changes nothing;
// casefold::lower gives valid UTF-8 for any bytes too (also around a capital sigma, whose
// neighbours it reads backwards through ill-formed bytes).
#include <cstdint>
#include <string_view>

#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string once = casefold::fold(input);
    if (!encoding::is_valid_utf8(once)) __builtin_trap();
    if (casefold::fold(once) != once) __builtin_trap();
    if (encoding::is_valid_utf8(input) && input.size() > 0 && once.empty()) __builtin_trap();
    if (!encoding::is_valid_utf8(casefold::lower(input))) __builtin_trap();
    return 0;
}
