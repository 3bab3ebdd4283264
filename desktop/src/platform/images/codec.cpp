/*
 * Turns PNG, JPEG and WebP bytes into 8-bit RGBA pixels and back, using the vips functions that
 * vips_support::start provides. A caller names the format to decode, which recognise can find from
 * the first bytes. decode then opens the image, checks its size against the limits, converts it
 * and only then has the pixels computed. Both encoders share encode and differ in the saver it
 * calls.
 */
#include "desktop/src/platform/images/codec.hpp"

#include "core/src/result/page_text.hpp"

#include <vips/vips.h>

#include <string>

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/images/vips_support.hpp"

namespace vantoria_desktop::platform::images {
namespace {

using vips_support::Image;

bool starts_with(std::string_view bytes, std::string_view prefix) {
    // substr stops at the end of the input, so bytes shorter than the prefix compare unequal and
    // nothing is read past them.
    return bytes.substr(0, prefix.size()) == prefix;
}

// The loader of one format only: content that another loader would accept never reaches it.
int load(const vips_support::Api& vips, std::string_view encoded, Format format, VipsImage** out) {
    // vips takes a non-const pointer but only reads from it. It does not copy the bytes, so
    // `encoded` must stay alive until the pixels have been written out.
    void* data = const_cast<char*>(encoded.data());
    // The fail_on option turns truncated or damaged data into an error, where vips would otherwise
    // deliver a partly filled picture.
    switch (format) {
        case Format::png:
            return vips.pngload_buffer(data, encoded.size(), out, "fail_on", VIPS_FAIL_ON_ERROR,
                                       nullptr);
        case Format::jpeg:
            return vips.jpegload_buffer(data, encoded.size(), out, "fail_on", VIPS_FAIL_ON_ERROR,
                                        nullptr);
        case Format::webp:
            return vips.webpload_buffer(data, encoded.size(), out, "fail_on", VIPS_FAIL_ON_ERROR,
                                        nullptr);
    }
    return -1;
}

Result<void> check_limits(const vips_support::Api& vips, VipsImage* image,
                          const DecodeLimits& limits) {
    // Widened to 64 bits so that the products below are not computed in int.
    const uint64_t width = static_cast<uint64_t>(vips.image_get_width(image));
    const uint64_t height = static_cast<uint64_t>(vips.image_get_height(image));
    // The sides are checked first, which also bounds the product below. A picture exactly at a
    // limit passes.
    if (width > limits.max_width || height > limits.max_height) {
        return vantoria_core::fail("Image dimensions " + std::to_string(width) + "x" +
                                   std::to_string(height) + " exceed the decoder limit of " +
                                   std::to_string(limits.max_width) + "x" +
                                   std::to_string(limits.max_height));
    }
    // Counted in the image's own bands and sample format: 4000x3000 with three 8-bit bands is 4000
    // * 3000 * 3 = 36,000,000 bytes.
    const uint64_t pixel_bytes = static_cast<uint64_t>(vips.image_get_bands(image)) *
                                 vips.format_sizeof(vips.image_get_format(image));
    if (width * height * pixel_bytes > limits.max_bytes) {
        return vantoria_core::fail("Image of " + std::to_string(width * height * pixel_bytes) +
                                   " bytes exceeds the decoder memory limit of " +
                                   std::to_string(limits.max_bytes) + " bytes");
    }
    return {};
}

// sRGB with an alpha band, 8 bits per sample.
Result<void> to_rgba(const vips_support::Api& vips, VipsImage* image, Image& out) {
    // A vips image keeps references to the images it is computed from, so `out` stays valid after
    // these two are gone.
    Image coloured, alpha;
    if (vips.colourspace(image, coloured.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        return vips_support::failure();
    }
    VipsImage* with_alpha = coloured.get();
    // Tested after the conversion: a grey picture of one band has three in sRGB and gets its
    // fourth here.
    if (!vips.image_hasalpha(with_alpha)) {
        if (vips.addalpha(with_alpha, alpha.out(), nullptr) != 0) return vips_support::failure();
        with_alpha = alpha.get();
    }
    // The cast clips values and does not scale them, so it must follow the conversion to sRGB,
    // which brings them into 0 to 255.
    if (vips.cast_uchar(with_alpha, out.out(), nullptr) != 0) return vips_support::failure();
    return {};
}

Result<std::string> encode(const Pixels& pixels, bool webp) {
    const vips_support::Api& vips = *TRY(vips_support::start());
    // Wraps the caller's pixels without a copy, so they must outlive the save. The buffer must
    // hold width * height * 4 bytes, 24 for a 2x3 picture.
    Image image;
    *image.out() = vips.image_new_from_memory(pixels.rgba.data(), pixels.rgba.size(), pixels.width,
                                              pixels.height, 4, VIPS_FORMAT_UCHAR);
    if (!image.get()) return vips_support::failure("Image could not be encoded"_tr);
    void* saved = nullptr;
    size_t size = 0;
    const int status =
        webp ? vips.webpsave_buffer(image.get(), &saved, &size, "lossless", TRUE, nullptr)
             : vips.pngsave_buffer(image.get(), &saved, &size, nullptr);
    // Takes ownership before the status is tested, so the buffer is also freed on failure.
    const glib::GMemoryPtr<void> buffer(saved);
    if (status != 0) return vips_support::failure("Image could not be encoded"_tr);
    return std::string(static_cast<const char*>(buffer.get()), size);
}

}  // namespace

std::optional<Format> recognise(std::string_view encoded) {
    if (starts_with(encoded, "\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts_with(encoded, "\xFF\xD8\xFF")) return Format::jpeg;
    // "RIFF" and a four-byte size come before "WEBP" at offset 8, which makes 12 bytes the least;
    // the length test also keeps substr from throwing on shorter input.
    if (encoded.size() >= 12 && starts_with(encoded, "RIFF") && encoded.substr(8, 4) == "WEBP") {
        return Format::webp;
    }
    return std::nullopt;
}

Result<Pixels> decode(std::string_view encoded, Format format, const DecodeLimits& limits) {
    const vips_support::Api& vips = *TRY(vips_support::start());
    Image loaded;
    if (load(vips, encoded, format, loaded.out()) != 0) return vips_support::failure();
    // Loading has read little more than the header, so a picture that is too large is refused
    // before memory is spent on its pixels.
    TRY(check_limits(vips, loaded.get(), limits));
    Image rgba;
    TRY(to_rgba(vips, loaded.get(), rgba));
    size_t size = 0;
    // The pixels are computed here, so damage inside the picture data shows up as a null result at
    // this point and not at loading.
    const glib::GMemoryPtr<uint8_t> memory(
        static_cast<uint8_t*>(vips.image_write_to_memory(rgba.get(), &size)));
    if (!memory) return vips_support::failure();
    Pixels pixels;
    pixels.width = vips.image_get_width(rgba.get());
    pixels.height = vips.image_get_height(rgba.get());
    pixels.rgba.assign(memory.get(), memory.get() + size);
    return pixels;
}

Result<std::string> encode_png(const Pixels& pixels) {
    return encode(pixels, false);
}

Result<std::string> encode_webp_lossless(const Pixels& pixels) {
    return encode(pixels, true);
}

}  // namespace vantoria_desktop::platform::images
