#pragma once
// The three pictures of Kontakt's library browser made from one source picture: each cut to the
// aspect of its target, scaled to the target's exact size and encoded in memory.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/images/resample.hpp"

namespace vantoria_desktop::browser {

using vantoria_core::Result;

struct Target {
    std::string_view name;
    uint32_t width;
    uint32_t height;
};

// In the order of the rendered list; a name ending in "webp" is encoded as lossless WebP, every
// other as PNG.
inline constexpr std::array<Target, 3> targets = {{
    {"NKS2_hardware_banner.png", 1280, 212},
    {"MST_artwork.png", 134, 66},
    {"NKS2_software_tile.webp", 420, 316},
}};

inline constexpr uint64_t max_input_size = 16777216;
inline constexpr uint32_t max_side = 8192;
inline constexpr uint64_t max_decoded_bytes = 134217728;
inline constexpr uint64_t max_pixels = 32000000;

using Rendered = std::vector<std::pair<std::string, std::string>>;

// (target name, encoded bytes) for every target, in table order.
Result<Rendered> render(std::string_view source);

// The part of a width × height source kept for a target: its aspect, from the left edge, centred
// vertically.
platform::images::Rect crop(uint32_t width, uint32_t height, const Target& target);

}  // namespace vantoria_desktop::browser
