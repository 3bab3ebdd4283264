/*
 * Turns an encoded picture into RGBA pixels that fit a square box, by passing it through a chain
 * of libvips images: decode, resize, convert to sRGB, add alpha if it is missing, cast to bytes,
 * copy out. Each step reads the image made before it, and a failing step ends the chain with the
 * library's message. A separate call caps the allocator's arenas for the whole process.
 */
#include "desktop/src/platform/images/images.hpp"

#include <malloc.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/images/vips_support.hpp"

namespace vantoria_desktop::platform::images {

namespace {

using vips_support::Image;

// The side that fits `box` for a source side, the other side being scaled alike.
int scaled(int side, double scale) {
    // A very flat picture would otherwise lose a side: 1000 x 2 in a box of 64 has scale 0.064,
    // and 2 * 0.064 rounds to 0, which is raised to 1.
    return std::max(1, static_cast<int>(std::lround(side * scale)));
}

}  // namespace

void bound_memory() {
    // Two arenas: the main thread's and one that the controller thread and the workers of a
    // job share.
    mallopt(M_ARENA_MAX, 2);
}

Result<Pixels> fit_rgba(std::span<const uint8_t> encoded, int box) {
    const vips_support::Api& vips = *TRY(vips_support::start());
    Image decoded;
    *decoded.out() = vips.image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr);
    if (!decoded.get()) return vips_support::failure();
    const int width = vips.image_get_width(decoded.get());
    const int height = vips.image_get_height(decoded.get());
    // The tighter side decides: 400 x 300 in a box of 64 gives min(0.16, 0.213), hence 64 x 48. A
    // picture smaller than the box is enlarged.
    const double scale =
        std::min(static_cast<double>(box) / width, static_cast<double>(box) / height);
    const int target_width = scaled(width, scale);
    const int target_height = scaled(height, scale);

    Image resized, coloured, alpha, bytes;
    // The two factors come from the rounded target sides rather than from the common scale, so
    // they can differ slightly.
    if (vips.resize(decoded.get(), resized.out(), static_cast<double>(target_width) / width,
                    "vscale", static_cast<double>(target_height) / height, "kernel",
                    VIPS_KERNEL_LANCZOS3, nullptr) != 0)
        return vips_support::failure();
    if (vips.colourspace(resized.get(), coloured.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return vips_support::failure();
    VipsImage* with_alpha = coloured.get();
    if (!vips.image_hasalpha(with_alpha)) {
        if (vips.addalpha(with_alpha, alpha.out(), nullptr) != 0) return vips_support::failure();
        with_alpha = alpha.get();
    }
    if (vips.cast_uchar(with_alpha, bytes.out(), nullptr) != 0) return vips_support::failure();

    Pixels pixels;
    pixels.width = vips.image_get_width(bytes.get());
    pixels.height = vips.image_get_height(bytes.get());
    if (pixels.width != target_width || pixels.height != target_height ||
        vips.image_get_bands(bytes.get()) != 4)
        return vantoria_core::fail("Imagem inválida");
    size_t size = 0;
    // The library hands over a buffer of its own, which is held here until its bytes are copied
    // into the vector.
    const glib::GMemoryPtr<uint8_t> memory(
        static_cast<uint8_t*>(vips.image_write_to_memory(bytes.get(), &size)));
    if (!memory) return vips_support::failure();
    pixels.rgba.assign(memory.get(), memory.get() + size);
    return pixels;
}

}  // namespace vantoria_desktop::platform::images
