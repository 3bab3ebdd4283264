#pragma once
// Kontakt cache files (.nkc): the list of a monolith's (flat) or a resource archive's (tree)
// entries with their positions and payload sizes, built from the archive's directory records and
// the 31-byte NCW heads of its files. Payload data is skipped by seeking, never read.
//
// NKC layout (little-endian): a 40-byte header (u32 0x3FE1107A, u16 0x0110, byte 26 = 0x12 for
// the flat form, byte 28 = 1 for the tree form, u32 record count at 32), then per entry u32
// position, u32 payload size, u32 kind, u32 has-children, u32 child count, u32 name length in
// UTF-16 units and the UTF-16LE name. The tree form lists its entries depth-first in pre-order.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "core/src/archive/file.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::nkc {

inline constexpr uint32_t nkc_magic = 0x3FE1107A;
inline constexpr uint16_t nkc_version = 0x0110;
inline constexpr size_t nkc_header_size = 40;
inline constexpr size_t entry_head_size = 24;
inline constexpr size_t ncw_head_size = 31;
inline constexpr uint32_t ncw_magic = 0x16CCF80A;

// The bound on the flat form's entries and on the whole tree-form file.
inline constexpr uint64_t max_nkc_size = 134217728;
inline constexpr uint32_t max_flat_records = 2000000;
inline constexpr uint32_t max_directory_records = 100000;
inline constexpr size_t max_directories = 100000;
inline constexpr unsigned max_depth = 32;

// Called before every record read and every entry written; an error ends the build with it.
using Checkpoint = std::function<Result<void>()>;

// The flat form from a monolith archive (.nkx).
Result<std::string> build(archive::File& archive, const Checkpoint& checkpoint);
// The tree form from a resource archive (.nkr).
Result<std::string> build_nkr(archive::File& archive, const Checkpoint& checkpoint);

// Exactly `n` bytes from the archive's current position ("failed to fill whole buffer" when the
// file ends first).
Result<std::string> read(archive::File& archive, size_t n);

// The walk of one directory of a resource archive at `position`, appending its entries and
// those of its subdirectories to `output`.
Result<void> directory(archive::File& archive, uint64_t position, uint64_t length, unsigned depth,
                       std::unordered_set<uint64_t>& visited, std::string& output,
                       const Checkpoint& checkpoint);

}  // namespace vantoria_core::nkc
