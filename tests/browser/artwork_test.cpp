/*
 * Checks the building blocks of browser artwork: finding a library's artwork folder, reading the
 * JSON ownership record, cutting PNGs out of a NICNT, and putting explicitly supplied pictures
 * among the rendered ones. Pictures are drawn in memory and files live in a temporary folder.
 * Where the expected error comes from the shared file helpers, the test asks those helpers for it
 * instead of repeating the text.
 */
#include "desktop/src/browser/artwork.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "privileged/kontakt/files.hpp"
#include "tests/support/images/pictures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace browser = vantoria_desktop::browser;
namespace pictures = vantoria_test::images;
namespace fs = std::filesystem;
using vantoria_test::TempDir;
using vantoria_test::write_file;

// A Paint gives the colour for a pixel position; this one ignores it and fills the picture evenly.
const pictures::Paint blue = [](uint32_t, uint32_t) { return pictures::Colour{0, 0, 200}; };

std::vector<std::string> names(const browser::Rendered& rendered) {
    std::vector<std::string> out;
    for (const auto& entry : rendered)
        out.push_back(entry.first);
    return out;
}

std::string bytes_of(const browser::Rendered& rendered, const std::string& name) {
    for (const auto& entry : rendered)
        if (entry.first == name) return entry.second;
    return "(missing)";
}

// A WebP grown to `size` bytes by a chunk of its own after the picture.
std::string webp_of_size(size_t size) {
    std::string out = pictures::webp(8, 6, blue);
    // The 8 bytes are the new chunk's tag and its length field. The size asked for has to be at
    // least the picture's size plus 8, or the subtraction wraps.
    const size_t padding = size - out.size() - 8;
    out += "XTRA";
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(padding >> (8 * i)));
    out += std::string(padding, '\0');
    // RIFF stores the file's size without its first 8 bytes, little-endian at offset 4. It has to
    // be rewritten to take in the added chunk.
    const uint32_t riff = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<char>(riff >> (8 * i));
    return out;
}

TEST(Artwork, ArtRootAndFolder) {
    EXPECT_EQ(browser::art_root(), "/Users/Shared/NI Resources/image");
    TempDir dir;
    const std::string root = dir / "NI Resources/image";
    // The library's folder itself is not made, just its path returned; had it been made, the
    // lower-case folder created below would count as a duplicate.
    EXPECT_EQ(MUST(browser::artdir(root, "Ünïcode Lib")), root + "/Ünïcode Lib");
    EXPECT_TRUE(fs::is_directory(root));  // made on the way
    fs::create_directory(root + "/ünïcode lib");
    EXPECT_EQ(MUST(browser::artdir(root, "ÜNÏCODE LIB")), root + "/ünïcode lib");
    // Two folders that differ just in case leave no single match, so the call refuses to choose.
    // Creating both needs a file system that tells case apart.
    fs::create_directory(root + "/ÜNÏCODE Lib");
    EXPECT_EQ(browser::artdir(root, "Ünïcode Lib").error().text(),
              "Há pastas de artwork duplicadas.");

    // A file stands where the folder should be, found under another case. The refusal has to equal
    // the one that the path check gives for something inside it.
    write_file(root + "/plain", "a file");
    EXPECT_EQ(browser::artdir(root, "Plain").error().text(),
              vantoria_privileged::kontakt::safe(root + "/plain/.probe", false).error().text());
}

TEST(Artwork, ReadJson) {
    TempDir dir;
    // A missing file reads as an empty object, so a first run needs no special case.
    EXPECT_EQ(MUST(browser::read_json(dir / "owners.json")), vantoria_core::json::Json::object());
    write_file(dir / "owners.json", R"({"lib":{"library":"/x","product":3}})");
    EXPECT_EQ(MUST(browser::read_json(dir / "owners.json"))["lib"]["product"], 3);
    write_file(dir / "owners.json", "{");
    EXPECT_EQ(browser::read_json(dir / "owners.json").error().text(),
              "Histórico do navegador inválido.");
    // The link is refused as such, with the same error as the plain file reader, and its content
    // is not reached.
    fs::create_symlink(dir / "owners.json", dir / "link.json");
    EXPECT_EQ(browser::read_json(dir / "link.json").error().text(),
              vantoria_privileged::kontakt::read(dir / "link.json", 16).error().text());
}

TEST(Artwork, EmbeddedPngs) {
    const std::string first = pictures::png(5, 5, blue);
    const std::string second = pictures::png(7, 3, [](uint32_t x, uint32_t) {
        return pictures::Colour{static_cast<uint8_t>(x * 30), 0, 0};
    });
    // The chunks of a picture whose header is damaged still walk to IEND; it does not render.
    std::string damaged = first;
    // The first byte after the chunk's type is the top byte of the width. Changing it spoils the
    // header while the chunk lengths stay right.
    damaged[damaged.find("IHDR") + 4] ^= 0x55;
    // IEND takes 12 bytes: length, type and checksum. Six fewer cut it in the middle of its type.
    const std::string cut = second.substr(0, second.size() - 6);
    // Between the two good pictures stand a bare signature, a damaged picture and a cut one. The
    // search has to go on after each of them without swallowing the whole picture that follows.
    const std::string nicnt = "head" + first + "junk" + std::string(second.substr(0, 8)) + "\x00" +
                              damaged + cut + "mid" + second + "tail";
    const std::vector<std::string> found = browser::embedded_pngs(nicnt);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], first);
    EXPECT_EQ(found[1], second);
    EXPECT_TRUE(browser::embedded_pngs("no pictures at all").empty());
    EXPECT_TRUE(browser::embedded_pngs(cut).empty());
}

TEST(Artwork, ExplicitAssets) {
    const browser::Rendered rendered = MUST(browser::render(pictures::png(40, 30, blue)));
    // The largest size accepted; one byte more is in the refused list below.
    const std::string tile = webp_of_size(browser::max_explicit_size);
    const std::string banner = pictures::webp(20, 4, blue);
    struct Case {
        std::optional<std::string> tile, banner;
        // The order matters too: a tile takes the place of the rendered one, while a banner
        // removes the PNG banner and goes to the end under its WebP name.
        std::vector<std::string> names;
    } cases[] = {
        {{}, {}, {"NKS2_hardware_banner.png", "MST_artwork.png", "NKS2_software_tile.webp"}},
        {tile, {}, {"NKS2_hardware_banner.png", "MST_artwork.png", "NKS2_software_tile.webp"}},
        {{}, banner, {"MST_artwork.png", "NKS2_software_tile.webp", "NKS2_hardware_banner.webp"}},
        {tile, banner, {"MST_artwork.png", "NKS2_software_tile.webp", "NKS2_hardware_banner.webp"}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, because the call changes the list it is given.
        browser::Rendered list = rendered;
        MUST(browser::apply_explicit_assets(list, c.tile, c.banner));
        EXPECT_EQ(names(list), c.names);
        // Explicit pictures go in byte for byte, not re-encoded.
        if (c.tile) {
            EXPECT_EQ(bytes_of(list, "NKS2_software_tile.webp"), *c.tile);
        }
        if (c.banner) {
            EXPECT_EQ(bytes_of(list, "NKS2_hardware_banner.webp"), *c.banner);
        }
    }

    const std::string refused = "Imagem específica do Kontakt inválida.";
    for (const std::string& bad :
         {webp_of_size(browser::max_explicit_size + 1), pictures::png(4, 4, blue), std::string()}) {
        browser::Rendered list = rendered;
        EXPECT_EQ(browser::apply_explicit_assets(list, bad, std::nullopt).error().text(), refused);
        EXPECT_EQ(browser::apply_explicit_assets(list, std::nullopt, bad).error().text(), refused);
        // The tile is checked first.
        EXPECT_EQ(browser::apply_explicit_assets(list, bad, banner).error().text(), refused);
        // A refusal leaves the list's names as they were, even where the banner was good and just
        // the tile was bad.
        EXPECT_EQ(names(list), names(rendered));
    }
    browser::Rendered list = rendered;
    // The first 20 bytes are the RIFF header and the first chunk's header, so this looks like a
    // WebP until its content is decoded.
    const std::string broken = banner.substr(0, 20) + std::string(40, '\x7f');
    EXPECT_FALSE(browser::apply_explicit_assets(list, std::nullopt, broken));
}

}  // namespace
