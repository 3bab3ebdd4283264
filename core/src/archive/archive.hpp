#pragma once
// Directories of monolith (.nkx, flat) and resource (.nkr, tree) archives.
//
// Both begin with a 22-byte header (u32 magic 0x5E70AC54, u16 version at 4: 0x0110 flat,
// 0x0111 tree, u32 record count at 14) followed by records: u16 record size S (8 + name
// bytes), u32 value (a payload or subdirectory position, encoded by kind), u16 kind (tree
// form only), then the UTF-16LE name. Only directory records are read, never payloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/src/archive/file.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::archive {

inline constexpr uint32_t directory_magic = 0x5E70AC54;
inline constexpr uint16_t flat_version = 0x0110;
inline constexpr uint16_t tree_version = 0x0111;
inline constexpr size_t header_size = 22;
inline constexpr size_t record_head_size = 8;
inline constexpr uint32_t payload_key = 0x6D1B7A1E;  // stored value XOR key = payload position
inline constexpr uint16_t directory_kind = 1;
inline constexpr uint16_t keyed_file_kind = 2;
inline constexpr uint16_t plain_file_kind = 4;

inline constexpr uint32_t max_flat_records = 2000000;
inline constexpr uint32_t max_tree_records = 100000;  // in one directory and in the whole tree
inline constexpr unsigned max_tree_depth = 32;

using Entries = std::unordered_set<std::string>;

// The name of a record: UTF-16LE code units (an odd last byte ignored), decoded strictly,
// trailing U+0000 removed; else "Invalid archive UTF-16".
Result<std::string> name(std::string_view bytes);

// The entry paths of an archive ("/"-separated, no leading slash). The tree form is accepted
// only when `tree` is set. The file's position is changed.
Result<Entries> names(File& file, bool tree);

// The state of one tree walk.
struct Reader {
    File& file;
    std::unordered_set<uint64_t> visited;  // directory positions entered
    Entries entries;
    uint64_t length = 0;
    uint64_t record_count = 0;

    // Adds the files of the directory at `position` and of its subdirectories, each path
    // beginning with `prefix`.
    Result<void> directory(uint64_t position, const std::string& prefix, unsigned depth);
};

}  // namespace vantoria_core::archive
