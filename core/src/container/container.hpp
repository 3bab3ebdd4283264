#pragma once
// The item tree of an instrument file (.nki): walked completely, its one preset handed to a
// transform, and the whole file rebuilt around the result, with every enclosing length fixed,
// every compressed subtree decoded, rebuilt and encoded again, and the patch header's CRC-32
// and MD5 renewed.
//
// Items and data frames are blocks (u64 length counting itself, then the body):
//   item:  length, 32-byte item header, one data frame (the stack), u32 children version,
//          u32 child count, then per child a 12-byte child header and the child item.
//   frame: length, 4-byte domain, u32 item id, u32 version, an inner frame unless the id is 1
//          (terminal), then the payload. Id 109 holds the preset, id 115 a subtree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_core::container {

inline constexpr uint64_t max_instrument_size = uint64_t{128} << 20;
inline constexpr unsigned max_depth = 64;
inline constexpr uint64_t max_items = 200000;
inline constexpr uint32_t max_children = 100000;
inline constexpr uint32_t max_subtree_size = 256000000;
inline constexpr uint64_t max_expanded = 512000000;

inline constexpr uint32_t terminal_id = 1;
inline constexpr uint32_t preset_id = 109;
inline constexpr uint32_t subtree_id = 115;

inline constexpr uint32_t patch_marker = 0xEA37631A;
inline constexpr size_t patch_header_size = 222;
inline constexpr size_t marker_offset = 10;
inline constexpr size_t digest_offset = 162;
inline constexpr size_t crc_offset = 182;

// The caller's operation on the preset: preset bytes in, new preset bytes (or a failure) out.
// It may keep state of its own between calls.
class Transform {
  public:
    virtual ~Transform() = default;
    virtual Result<std::string> operator()(std::string_view preset) = 0;
};

// Rebuilds an instrument around the transformed preset; the input is not changed.
Result<std::string> rewrite_preset(std::string_view instrument, Transform& transform);

// Appends `value` as a u32; 2^32 or more fails with "Size overflow".
Result<void> put32(std::string& out, uint64_t value);

// The state of one walk. The rebuilt bytes are appended to one output buffer, each length
// written once its block is complete.
struct Scan {
    Transform& transform;
    std::vector<std::string> presets;  // every new preset, in walk order
    uint64_t items = 0;                // items entered so far
    uint64_t expanded = 0;             // declared decoded sizes of compressed subtrees so far

    // Appends the rebuilt form of `bytes`, which must be exactly one item.
    Result<void> item(std::string_view bytes, unsigned depth, std::string& out);
    // Appends the rebuilt form of the frame at `offset` of `buffer`; returns the offset just
    // after the frame as read.
    Result<uint64_t> data(std::string_view buffer, uint64_t offset, unsigned depth,
                          std::string& out);

  private:
    Result<void> preset(std::string_view payload, std::string& out);
    Result<void> subtree(std::string_view payload, unsigned depth, std::string& out);
};

}  // namespace vantoria_core::container
