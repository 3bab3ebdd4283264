#pragma once
// The product hints of a NICNT file: the XML block naming the library (Name, HU, JDX and an
// optional ContentVersion) inside Native Instruments' binary container.
#include <optional>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core::registration {

using vantoria_core::Result;

// Largest NICNT file and largest hints document read (32 MiB).
inline constexpr size_t nicnt_limit = 33'554'432;

struct Hints {
    std::string name;
    std::string hu;
    std::string jdx;
    std::optional<std::string> content_version;
};

// The single ProductHints block of a NICNT file's bytes, checked with `parse` and returned as
// a small XML document: the XML declaration line, the block without blank lines, a line feed.
Result<std::string> extract(std::string_view nicnt);

// Reads a product hints document with strict limits.
Result<Hints> parse(std::string_view xml);

}  // namespace vantoria_core::registration
