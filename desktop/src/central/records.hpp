#pragma once
// The download's record files (receipts and release records): their size and depth caps and
// their strict reading.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/client.hpp"

namespace vantoria_desktop::central {

// Receipts and release records, written by the download: they hold manifest entries two levels
// deeper than the manifest does, and are read with a depth cap like every outside document.
inline constexpr size_t max_record_depth = max_json_depth + 2;
// A receipt holds entries of the manifest twice at most (the files and the release), with a mark
// each; a larger record file is not read.
inline constexpr size_t max_record_bytes = 4 * max_json_bytes;
Result<Json> parse_record(std::string_view text);

// The whole content of a record file (links followed), up to max_record_bytes.
Result<std::string> read_file_text(const std::string& path);

}  // namespace vantoria_desktop::central
