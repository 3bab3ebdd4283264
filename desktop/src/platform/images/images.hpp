#pragma once
// Image decoding and Lanczos resizing for the window icon.
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::images {

using vantoria_core::Result;

// 8-bit RGBA pixels, row after row, without padding.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Bounds what the process keeps after the work of a job: the allocator's arenas (every thread
// that allocates would otherwise get one of its own, up to eight per core, and none gives its
// pages back). Called first thing in main, before any thread starts: the allocator fixes its
// limit once the arenas outnumber it.
void bound_memory();

// Decodes a PNG, JPEG or WebP image and scales it with a three-lobe Lanczos filter to the largest
// size that fits within box x box pixels while keeping its aspect ratio. Fails with the
// decoder's own message.
Result<Pixels> fit_rgba(std::span<const uint8_t> encoded, int box);

}  // namespace vantoria_desktop::platform::images
