#pragma once
// The pieces of the artwork installation: where a library's artwork folder lies under the
// shared art root, the ownership record's reader, the PNG pictures held inside a NICNT file and
// the explicit tile and banner pictures of a catalogue entry.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/browser/render.hpp"

namespace vantoria_desktop::browser {

inline constexpr uint64_t max_explicit_size = 2097152;
inline constexpr size_t max_embedded_pictures = 16;
inline constexpr const char* banner_png = "NKS2_hardware_banner.png";
inline constexpr const char* banner_webp = "NKS2_hardware_banner.webp";
inline constexpr const char* tile_webp = "NKS2_software_tile.webp";

// "/Users/Shared/NI Resources/image"
std::string art_root();

// The entry of `root` named like the library when both are lower-cased, else `root`/`name`.
// The root and its parents are created when missing.
Result<std::string> artdir(const std::string& root, const std::string& name);

// The JSON value of a file; an empty object when nothing is at the path.
Result<vantoria_core::json::Json> read_json(const std::string& path);

// The complete PNG pictures inside `bytes` that render, in file order, at most 16.
std::vector<std::string> embedded_pngs(std::string_view bytes);

// Puts the explicit tile and banner (WebP, at most 2 MiB, renderable) in the place of the
// rendered pictures they stand for.
Result<void> apply_explicit_assets(Rendered& rendered, const std::optional<std::string>& tile,
                                   const std::optional<std::string>& banner);

}  // namespace vantoria_desktop::browser
