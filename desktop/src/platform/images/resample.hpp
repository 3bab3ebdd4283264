#pragma once
// Cropping and resizing of 8-bit RGBA pixels with a separable three-lobe Lanczos filter, widened
// by the scale factor when shrinking so that every source pixel contributes.
#include <cstdint>

#include "desktop/src/platform/images/images.hpp"

namespace vantoria_desktop::platform::images {

struct Rect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Rect&) const = default;
};

// The part `from` of `source` (which must lie inside it) scaled to exactly width × height.
Pixels crop_resize(const Pixels& source, const Rect& from, uint32_t width, uint32_t height);

}  // namespace vantoria_desktop::platform::images
