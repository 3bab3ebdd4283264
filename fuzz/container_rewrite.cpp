// container::rewrite_preset with an identity transform on any bytes. A rebuilt instrument is
// a fixed point: rebuilding it again gives identical bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/container/container.hpp"

using namespace vantoria_core;

namespace {
struct Identity : container::Transform {
    Result<std::string> operator()(std::string_view preset) override { return std::string(preset); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Identity identity;
    const auto once = container::rewrite_preset(input, identity);
    if (!once) return 0;
    const auto twice = container::rewrite_preset(*once, identity);
    if (!twice || *twice != *once) __builtin_trap();
    return 0;
}
