#pragma once
// Decoding of PNG, JPEG and WebP pictures under size and memory limits, and encoding of 8-bit
// RGBA pixels as PNG or lossless WebP, all in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/images/images.hpp"

namespace vantoria_desktop::platform::images {

enum class Format { png, jpeg, webp };

// The format told by the content's signature; nothing for any other content.
std::optional<Format> recognise(std::string_view encoded);

struct DecodeLimits {
    uint32_t max_width = 0;
    uint32_t max_height = 0;
    uint64_t max_bytes = 0;  // the decoded picture in its own pixel format
};

// The picture as 8-bit RGBA. Fails with the decoder's text, also for a picture over a limit.
Result<Pixels> decode(std::string_view encoded, Format format, const DecodeLimits& limits);

Result<std::string> encode_png(const Pixels& pixels);
Result<std::string> encode_webp_lossless(const Pixels& pixels);

}  // namespace vantoria_desktop::platform::images
