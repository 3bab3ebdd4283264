// container::rewrite_preset with an identity transform on any bytes. A rebuilt instrument is
// a fixed point: rebuilding it again gives identical bytes. The one exception is a file whose
// patch header overlaps what the walk interprets (lengths, counts, the preset) or whose new
// digest holds a later marker: renewing the checksums then changes what the second walk
// reads, which only hostile files do; such inputs are recognised and skipped.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/container/container.hpp"

using namespace vantoria_core;

namespace {

struct Identity : container::Transform {
    std::string seen;
    Result<std::string> operator()(std::string_view preset) override {
        seen = std::string(preset);
        return seen;
    }
};

size_t last_marker(std::string_view bytes) {
    return bytes.rfind(std::string_view("\x1A\x63\x37\xEA", 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Identity first;
    const auto once = container::rewrite_preset(input, first);
    if (!once) return 0;
    Identity second;
    const auto twice = container::rewrite_preset(*once, second);
    const bool same_reading =
        twice && second.seen == first.seen && last_marker(*twice) == last_marker(*once);
    if (same_reading && *twice != *once) __builtin_trap();
    // A file that is already rebuilt stays as it is.
    if (input == *once && (!twice || *twice != *once)) __builtin_trap();
    return 0;
}
