#pragma once
// The FastLZ block format, levels 1 and 2: the compression of subtrees inside instruments.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core::fastlz {

// The largest declared size `decode` accepts (256 MiB).
inline constexpr uint64_t max_decoded_size = uint64_t{1} << 28;

// Decodes a stream that must produce exactly `declared_size` bytes. No partial output on error.
Result<std::string> decode(std::string_view stream, uint64_t declared_size);

// Encodes at level 2 (inputs of one to three bytes become a single literal run, which reads as
// level 1). Decoding the result with the input's length gives the input back.
std::string encode(std::string_view input);

}  // namespace vantoria_core::fastlz
