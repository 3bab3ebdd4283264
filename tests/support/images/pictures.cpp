/*
 * Encodes pictures for tests and decodes pictures back to RGBA. The painted formats share one
 * path, which fills an RGBA buffer from the callback and lets the suffix choose the libvips
 * encoder; GIF and BMP are assembled byte by byte without libvips. Functions that enter libvips
 * call start() first, and its failures become exceptions carrying its own message.
 */
#include "tests/support/images/pictures.hpp"

#include <vips/vips.h>

#include <stdexcept>
#include <vector>

#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_test::images {
namespace {

// The static runs the initialisation once, even with several threads, and keeps the status, so
// after a failure each later call throws too.
void start() {
    static const int status = VIPS_INIT("vantoria-tests");
    if (status != 0) throw std::runtime_error("libvips could not start");
}

[[noreturn]] void fail_vips() {
    // Copied before clearing, because the text lives in libvips' own buffer. That buffer
    // accumulates, so without the clear a later failure would repeat this message.
    std::string text = vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error("libvips: " + text);
}

using Owned = vantoria_desktop::platform::glib::GObjectPtr<VipsImage>;

std::string save(VipsImage* image, const char* suffix) {
    void* buffer = nullptr;
    size_t size = 0;
    if (vips_image_write_to_buffer(image, suffix, &buffer, &size, nullptr) != 0) fail_vips();
    // libvips allocates the buffer and leaves it to the caller; the owner frees it even if
    // building the string throws.
    vantoria_desktop::platform::glib::GMemoryPtr<char> owned(static_cast<char*>(buffer));
    return std::string(owned.get(), size);
}

std::string painted(uint32_t width, uint32_t height, const Paint& paint, const char* suffix) {
    start();
    // Widened before multiplying: 40000 × 30000 × 4 is 4.8 billion, which would wrap in 32 bits.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const Colour c = paint(x, y);
            uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
            p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
        }
    }
    // libvips doesn't copy this memory, so `pixels` must outlive the image. It is declared earlier
    // and therefore destroyed later.
    Owned image(vips_image_new_from_memory(pixels.data(), pixels.size(), static_cast<int>(width),
                                           static_cast<int>(height), 4, VIPS_FORMAT_UCHAR));
    if (!image.get()) fail_vips();
    // JPEG has no alpha, so bands 0 to 2 are kept and the fourth is dropped; translucent pixels
    // keep their plain colour instead of being blended with a background.
    if (std::string(suffix) == ".jpg") {
        Owned flat;
        if (vips_extract_band(image.get(), flat.out(), 0, "n", 3, nullptr) != 0) fail_vips();
        return save(flat.get(), ".jpg[Q=95]");
    }
    return save(image.get(), suffix);
}

}  // namespace

std::string png(uint32_t width, uint32_t height, const Paint& paint) {
    return painted(width, height, paint, ".png");
}
std::string jpeg(uint32_t width, uint32_t height, const Paint& paint) {
    return painted(width, height, paint, ".jpg");
}
std::string webp(uint32_t width, uint32_t height, const Paint& paint) {
    return painted(width, height, paint, ".webp[lossless]");
}

std::string black_png(uint32_t width, uint32_t height) {
    start();
    Owned black, bytes;
    if (vips_black(black.out(), static_cast<int>(width), static_cast<int>(height), nullptr) != 0)
        fail_vips();
    if (vips_cast_uchar(black.get(), bytes.out(), nullptr) != 0) fail_vips();
    return save(bytes.get(), ".png[compression=1]");
}

std::string gif() {
    static const unsigned char bytes[] = {'G', 'I',  'F',  '8',  '9', 'a', 1, 0,   1, 0, 0x80, 0,
                                          0,   0xFF, 0xFF, 0xFF, 0,   0,   0, ',', 0, 0, 0,    0,
                                          1,   0,    1,    0,    0,   2,   2, 'D', 1, 0, ';'};
    // The length is given explicitly because the data holds zero bytes, at which a C string would
    // end.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string bmp() {
    std::string out = "BM";
    // BMP numbers are little-endian: 58 is written as 3A 00 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<char>(v));
        out.push_back(static_cast<char>(v >> 8));
    };
    // The two headers take 14 + 40 = 54 bytes, where the pixels start; one padded row of 4 bytes
    // brings the file to 58.
    put32(58), put32(0), put32(54);                      // file size, reserved, pixel offset
    put32(40), put32(1), put32(1), put16(1), put16(24);  // info header: 1 × 1, 24 bits
    put32(0), put32(4), put32(2835), put32(2835), put32(0), put32(0);
    // Rows are padded to a multiple of four, so the 3-byte pixel takes one more byte. The explicit
    // length keeps that final zero.
    out += std::string("\x10\x20\x30\x00", 4);  // one pixel and row padding
    return out;
}

// Needs x < width and y < height, as nothing is checked here. In a picture 10 wide, (3, 2) starts
// at byte (2 × 10 + 3) × 4 = 92.
Colour Decoded::at(uint32_t x, uint32_t y) const {
    const char* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2]),
            static_cast<uint8_t>(p[3])};
}

Decoded decode(const std::string& encoded) {
    start();
    Owned image, srgb, alpha, bytes;
    // The image reads from `encoded` without copying it, and may do so as late as the write to
    // memory below.
    image.reset(vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr));
    if (!image.get()) fail_vips();
    if (vips_colourspace(image.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        fail_vips();
    // A borrowed pointer to whichever image is current; `srgb` and `alpha` keep the ownership.
    // Grey input has three colour bands after the conversion, so adding a missing alpha gives the
    // four that at() relies on.
    VipsImage* full = srgb.get();
    if (!vips_image_hasalpha(full)) {
        if (vips_addalpha(full, alpha.out(), nullptr) != 0) fail_vips();
        full = alpha.get();
    }
    if (vips_cast_uchar(full, bytes.out(), nullptr) != 0) fail_vips();
    size_t size = 0;
    vantoria_desktop::platform::glib::GMemoryPtr<char> memory(
        static_cast<char*>(vips_image_write_to_memory(bytes.get(), &size)));
    if (!memory) fail_vips();
    return Decoded{static_cast<uint32_t>(vips_image_get_width(bytes.get())),
                   static_cast<uint32_t>(vips_image_get_height(bytes.get())),
                   std::string(memory.get(), size)};
}

}  // namespace vantoria_test::images
