/*
 * Turns one encoded picture into the finished files of the target table. The input's size and
 * format are checked before anything is decoded; then crop picks the region for each target, which
 * is resampled and encoded. The first failure ends the whole run, so a caller gets every picture
 * or none.
 */
#include "desktop/src/browser/render.hpp"

#include <algorithm>

#include "core/src/result/messages.hpp"
#include "desktop/src/platform/images/codec.hpp"

namespace vantoria_desktop::browser {

namespace images = platform::images;

images::Rect crop(uint32_t width, uint32_t height, const Target& target) {
    const uint64_t w = width, h = height;
    uint64_t crop_width = w, crop_height = h;
    // Cross-multiplying compares the two aspects without rounding. For a 1920×1080 source and the
    // 1280×212 banner it is 407040 against 1382400, so the full width stays, the height becomes
    // 407040 / 1280 = 318 and the cut starts at y = 381.
    if (w * target.height > h * target.width) {
        crop_width = std::max<uint64_t>(1, h * target.width / target.height);
    } else {
        // The division can reach 0 on a thin source: 1×100 for the banner gives 212 / 1280 = 0, so
        // one row is kept.
        crop_height = std::max<uint64_t>(1, w * target.height / target.width);
    }
    return {0, static_cast<uint32_t>((h - crop_height) / 2), static_cast<uint32_t>(crop_width),
            static_cast<uint32_t>(crop_height)};
}

Result<Rendered> render(std::string_view source) {
    if (source.size() > max_input_size)
        return vantoria_core::fail(vantoria_core::messages::image_too_large_sentence);
    const auto format = images::recognise(source);
    if (!format) return vantoria_core::fail("Formato de imagem inválido.");
    const images::Pixels pixels =
        TRY(images::decode(source, *format, {max_side, max_side, max_decoded_bytes}));
    const auto width = static_cast<uint32_t>(pixels.width);
    const auto height = static_cast<uint32_t>(pixels.height);
    // The side limit alone would admit 8192 × 8192 = 67108864 pixels.
    if (uint64_t{width} * height > max_pixels) return vantoria_core::fail("Imagem grande demais.");

    Rendered out;
    for (const Target& target : targets) {
        const images::Pixels scaled =
            images::crop_resize(pixels, crop(width, height, target), target.width, target.height);
        const bool webp = target.name.ends_with("webp");
        std::string bytes =
            TRY(webp ? images::encode_webp_lossless(scaled) : images::encode_png(scaled));
        out.emplace_back(std::string(target.name), std::move(bytes));
    }
    return out;
}

}  // namespace vantoria_desktop::browser
