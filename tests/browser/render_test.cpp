/*
 * Checks the step from an encoded picture to the three pictures the browser needs. crop chooses
 * the part of the source that has a target's proportions; render decodes the source, crops and
 * scales it for each entry of `targets`, and returns name and bytes pairs in that order. Pictures
 * are painted by a function of x and y, so that a pixel of the output tells which part of the
 * source it came from. The last tests pin the limits on bytes and pixels from both sides.
 */
#include "desktop/src/browser/render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/random/random.hpp"
#include "tests/support/images/pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace browser = vantoria_desktop::browser;
namespace pictures = vantoria_test::images;
using Rect = vantoria_desktop::platform::images::Rect;

// Turns success into "ok", so a table can compare plain texts and a source accepted by mistake is
// readable in the failure.
std::string outcome(const vantoria_core::Result<browser::Rendered>& result) {
    return result ? "ok" : result.error().text();
}

// Red follows x and green follows y, cut to eight bits; the small pictures painted with it here
// never reach the wrap at 256.
const pictures::Paint grey = [](uint32_t x, uint32_t y) {
    return pictures::Colour{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 128};
};

// The crop keeps the target's proportions, starts at the left edge and is centred in height, with
// divisions rounded down. For the 1280 × 212 banner, 1000 × 1000 gives a height of 1000 × 212 /
// 1280 = 165 and a top of (1000 - 165) / 2 = 417. A source too wide keeps its full height instead:
// 500 × 1280 / 212 = 3018 columns. At 1 × 10000 the height would round to 0 and is held at 1.
TEST(Render, WorkedCrops) {
    struct Case {
        uint32_t width, height;
        Rect banner, mst, tile;
    } cases[] = {
        {1920, 1080, {0, 381, 1920, 318}, {0, 67, 1920, 945}, {0, 0, 1435, 1080}},
        {1000, 1000, {0, 417, 1000, 165}, {0, 254, 1000, 492}, {0, 124, 1000, 752}},
        {4000, 500, {0, 0, 3018, 500}, {0, 0, 1015, 500}, {0, 0, 664, 500}},
        {1, 10000, {0, 4999, 1, 1}, {0, 4999, 1, 1}, {0, 4999, 1, 1}},
        {1280, 212, {0, 0, 1280, 212}, {0, 0, 430, 212}, {0, 0, 281, 212}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The order of `targets` matters: banner, mst, tile.
        EXPECT_EQ(browser::crop(c.width, c.height, browser::targets[0]), c.banner);
        EXPECT_EQ(browser::crop(c.width, c.height, browser::targets[1]), c.mst);
        EXPECT_EQ(browser::crop(c.width, c.height, browser::targets[2]), c.tile);
    }
}

TEST(Render, ThreeTargetsWhateverTheSource) {
    const std::string sources[] = {pictures::png(40, 30, grey), pictures::jpeg(40, 30, grey),
                                   pictures::webp(40, 30, grey)};
    for (const std::string& source : sources) {
        const browser::Rendered out = MUST(browser::render(source));
        // Stops here on another count, since the loop and the checks below index three entries.
        ASSERT_EQ(out.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(out[i].first);
            EXPECT_EQ(out[i].first, browser::targets[i].name);
            const pictures::Decoded decoded = pictures::decode(out[i].second);
            EXPECT_EQ(decoded.width, browser::targets[i].width);
            EXPECT_EQ(decoded.height, browser::targets[i].height);
        }
        EXPECT_EQ(out[0].second.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(out[1].second.substr(0, 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(out[2].second.substr(0, 4), "RIFF");
        // The four bytes between RIFF and WEBP are the container's length, hence offset 8.
        EXPECT_EQ(out[2].second.substr(8, 4), "WEBP");
        EXPECT_NE(out[2].second.find("VP8L"), std::string::npos);  // the lossless form
        // Chunk names have four characters; the one ending in a space is the lossy form.
        EXPECT_EQ(out[2].second.find("VP8 "), std::string::npos);
    }
}

TEST(Render, KeepsTheLeftColumnsAndACentredBand) {
    // 1920 × 1080: red in the tile's 1435 left columns, blue right of them; green above and
    // below the banner's band of rows 381 to 698.
    const std::string source = pictures::png(1920, 1080, [](uint32_t x, uint32_t y) {
        // The band ends at 381 + 318 = 699, the first green row below it.
        if (y < 381 || y >= 699) return pictures::Colour{0, 255, 0};
        return x < 1435 ? pictures::Colour{255, 0, 0} : pictures::Colour{0, 0, 255};
    });
    const browser::Rendered out = MUST(browser::render(source));
    const pictures::Decoded banner = pictures::decode(out[0].second);
    const pictures::Decoded tile = pictures::decode(out[2].second);
    // Source column 1435 falls at 1435 × 1280 / 1920 = 956.7 in the banner, so 955 is still wholly
    // red.
    for (uint32_t x : {0u, 600u, 955u}) {
        EXPECT_EQ(banner.at(x, 0).g, 0) << x;  // no green from above the band
        EXPECT_EQ(banner.at(x, 211).g, 0) << x;
        EXPECT_EQ(banner.at(x, 100).r, 255) << x;
    }
    EXPECT_EQ(banner.at(1279, 100).b, 255);
    // The tile takes the full height, so rows 0 and 315 are green and row 150 is red; blue is 0 in
    // all three.
    for (uint32_t y : {0u, 150u, 315u})
        EXPECT_EQ(tile.at(419, y).b, 0) << y;  // nothing from the right of column 1435
}

TEST(Render, TallThinSourceScalesOneMiddlePixel) {
    // Each crop is the single pixel at row (8192 - 1) / 2 = 4095. A row off, or a blend with the
    // black neighbours, would change the colour.
    const std::string source = pictures::png(1, 8192, [](uint32_t, uint32_t y) {
        return y == 4095 ? pictures::Colour{10, 200, 30} : pictures::Colour{0, 0, 0};
    });
    for (const auto& [name, bytes] : MUST(browser::render(source))) {
        SCOPED_TRACE(name);
        const pictures::Decoded decoded = pictures::decode(bytes);
        const pictures::Colour corner = decoded.at(decoded.width - 1, decoded.height - 1);
        EXPECT_EQ(corner.r, 10);
        EXPECT_EQ(corner.g, 200);
        EXPECT_EQ(corner.b, 30);
    }
}

TEST(Render, Refusals) {
    // 16777216 bytes are exactly 16 MiB, which the size check lets through, so the refusal comes
    // from the format.
    std::string random16 = vantoria_core::random::bytes(16777216);
    random16[0] = '\0';  // no signature by chance
    const std::string png = pictures::png(4, 4, grey);
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    } cases[] = {
        {"16 MiB exactly", random16, "Formato de imagem inválido."},
        {"16 MiB and one byte", random16 + "x", "Imagem excede o limite."},
        {"a large PNG over the size", png + std::string(16777217 - png.size(), '\0'),
         "Imagem excede o limite."},
        {"GIF", pictures::gif(), "Formato de imagem inválido."},
        {"BMP", pictures::bmp(), "Formato de imagem inválido."},
        {"empty", "", "Formato de imagem inválido."},
        {"8192 x 3907", pictures::black_png(8192, 3907), "Imagem grande demais."},
    };
    // Size is judged before format: one byte more changes the text, both for random bytes and for
    // a padded picture with a real PNG signature.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(browser::render(c.source)), c.expected);
    }
    // The decoder's own texts, whatever they say.
    for (const std::string& source : {png.substr(0, png.size() / 2), pictures::black_png(8193, 1),
                                      pictures::black_png(1, 8193)}) {
        const auto out = browser::render(source);
        ASSERT_FALSE(out);
        EXPECT_FALSE(out.error().text().empty());
        // A side of 8193 is refused before the pixel count is judged; 8193 × 1 is far below that
        // limit.
        EXPECT_NE(out.error().text(), "Imagem grande demais.");
    }
}

TEST(Render, LargestPictureInsideTheLimits) {
    // 8192 × 3906 is 31,997,952 pixels and passes; one more row makes 32,006,144, which the table
    // above refuses.
    const browser::Rendered out = MUST(browser::render(pictures::black_png(8192, 3906)));
    EXPECT_EQ(pictures::decode(out[0].second).at(5, 5).r, 0);
}

}  // namespace
