#pragma once
// Pictures for the artwork tests: encoded by libvips directly, so that the code under test is
// not checked against itself.
#include <cstdint>
#include <functional>
#include <string>

namespace vantoria_test::images {

struct Colour {
    uint8_t r, g, b, a = 255;
};

// width × height pixels, each coloured by `paint(x, y)`.
using Paint = std::function<Colour(uint32_t x, uint32_t y)>;
std::string png(uint32_t width, uint32_t height, const Paint& paint);
std::string jpeg(uint32_t width, uint32_t height, const Paint& paint);
std::string webp(uint32_t width, uint32_t height, const Paint& paint);
// A uniformly black 8-bit grey PNG, cheap at any size.
std::string black_png(uint32_t width, uint32_t height);
// Valid 1 × 1 pictures of other formats.
std::string gif();
std::string bmp();

struct Decoded {
    uint32_t width = 0, height = 0;
    std::string rgba;  // 4 bytes per pixel
    Colour at(uint32_t x, uint32_t y) const;
};
// Any picture libvips reads, as 8-bit RGBA.
Decoded decode(const std::string& encoded);

}  // namespace vantoria_test::images
