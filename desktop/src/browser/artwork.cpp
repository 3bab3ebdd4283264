/*
 * Prepares the inputs of an artwork installation and holds no state between calls. The code in
 * library_artwork.cpp reads its ownership record with read_json, finds the target folder with
 * artdir and, when no wallpaper is given, looks for a source picture with embedded_pngs. The
 * chosen picture is rendered into a list of named files, which apply_explicit_assets edits before
 * they are written. Failures travel back through TRY and end the installation.
 */
#include "desktop/src/browser/artwork.hpp"

#include <algorithm>

#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "desktop/src/platform/images/codec.hpp"
#include "desktop/src/platform/unicode/unicode.hpp"
#include "privileged/kontakt/files.hpp"

namespace vantoria_desktop::browser {
namespace {

constexpr uint64_t max_read = 16777216;
constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";

// Needs at + 4 <= bytes.size(), which the loop condition in png_end ensures. The cast to uint8_t
// keeps bytes from 0x80 up from being sign-extended into the higher bits.
uint32_t big_endian32(std::string_view bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The end of the complete PNG picture that starts at `start`, walking its chunks to IEND.
std::optional<size_t> png_end(std::string_view bytes, size_t start) {
    size_t e = start + png_signature.size();
    while (e + 12 <= bytes.size()) {
        const uint64_t length = big_endian32(bytes, e);
        // The 12 extra bytes are the chunk's length, type and checksum fields: 13 data bytes in a
        // chunk at offset 8 give an end of 33. The sum is 64 bits wide, so a huge 32-bit length
        // cannot wrap it.
        const uint64_t end = e + length + 12;
        if (length > max_read || end > bytes.size() || end - start > max_read) return std::nullopt;
        if (bytes.substr(e + 4, 4) == "IEND") return end;
        e = end;
    }
    return std::nullopt;
}

Result<void> check_explicit(const std::string& picture) {
    if (picture.size() > max_explicit_size ||
        platform::images::recognise(picture) != platform::images::Format::webp) {
        return vantoria_core::fail("Imagem específica do Kontakt inválida.");
    }
    // The rendered result is dropped; the call only proves that the picture can be rendered.
    TRY(render(picture));
    return {};
}

void remove_named(Rendered& rendered, std::initializer_list<std::string_view> names) {
    std::erase_if(rendered, [&](const auto& entry) {
        return std::find(names.begin(), names.end(), entry.first) != names.end();
    });
}

}  // namespace

std::string art_root() {
    return "/Users/Shared/NI Resources/image";
}

Result<std::string> artdir(const std::string& root, const std::string& name) {
    TRY(vantoria_privileged::kontakt::safe(root + "/.probe", true));
    const std::string wanted = platform::unicode::lower_case(name);
    std::vector<std::string> kept;
    for (const std::string& entry : TRY(vantoria_core::files::entry_names(root))) {
        if (platform::unicode::lower_case(vantoria_core::encoding::utf8_lossy(entry)) != wanted)
            continue;
        TRY(vantoria_privileged::kontakt::safe(root + "/" + entry + "/.probe", false));
        kept.push_back(root + "/" + entry);
    }
    // Entries such as "Foo" and "foo" can coexist on a case-sensitive volume, and nothing here
    // tells which one is meant.
    if (kept.size() > 1) return vantoria_core::fail("Há pastas de artwork duplicadas.");
    if (kept.size() == 1) return kept.front();
    return root + "/" + name;
}

Result<vantoria_core::json::Json> read_json(const std::string& path) {
    if (!vantoria_core::files::exists(path)) return vantoria_core::json::Json::object();
    const std::string bytes = TRY(vantoria_privileged::kontakt::read(path, max_read));
    auto value = vantoria_core::json::parse(bytes);
    // The malformed kind is what read_owners looks for before it sets a damaged record aside.
    if (!value)
        return vantoria_core::fail(
            vantoria_core::Error::malformed("Histórico do navegador inválido."));
    return std::move(*value);
}

std::vector<std::string> embedded_pngs(std::string_view bytes) {
    std::vector<std::string> pictures;
    size_t at = 0;
    while (bytes.size() - at >= png_signature.size() && pictures.size() < max_embedded_pictures) {
        const size_t start = bytes.find(png_signature, at);
        if (start == std::string_view::npos) break;
        const std::optional<size_t> end = png_end(bytes, start);
        if (end && render(bytes.substr(start, *end - start))) {
            pictures.emplace_back(bytes.substr(start, *end - start));
            at = *end;
        } else {
            // Only the signature is skipped, so a complete picture that starts inside a broken one
            // is still found.
            at = start + png_signature.size();
        }
    }
    return pictures;
}

Result<void> apply_explicit_assets(Rendered& rendered, const std::optional<std::string>& tile,
                                   const std::optional<std::string>& banner) {
    if (tile) {
        TRY(check_explicit(*tile));
        remove_named(rendered, {tile_webp});
        if (banner) remove_named(rendered, {banner_png});
        rendered.emplace_back(tile_webp, *tile);
    }
    if (banner) {
        TRY(check_explicit(*banner));
        // Both forms go, so the list holds a single banner.
        remove_named(rendered, {banner_webp, banner_png});
        rendered.emplace_back(banner_webp, *banner);
    }
    return {};
}

}  // namespace vantoria_desktop::browser
