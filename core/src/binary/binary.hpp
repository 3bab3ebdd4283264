#pragma once
// Bounded little-endian readers over a byte view held in memory, and the block writer.
//
// Every reader checks its bounds before it touches a byte and reports the first violated
// bound as one of the fixed texts below; none of them allocates except `utf16` and `wrap`.
// A block is a u64 length that counts its own 8 bytes, followed by its body; a counted text
// is a u32 number of UTF-16 code units followed by the little-endian units.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core::binary {

inline constexpr std::string_view offset_overflow = "Offset overflow";
inline constexpr std::string_view truncated_input = "Truncated input";
inline constexpr std::string_view invalid_block_size = "Invalid block size";
inline constexpr std::string_view utf16_bounds = "UTF-16 bounds";
inline constexpr std::string_view invalid_utf16 = "Invalid UTF-16";

// The most code units a counted text may hold.
inline constexpr uint32_t max_text_units = 32768;

Result<uint8_t> u8(std::string_view view, uint64_t offset);
Result<uint16_t> u16(std::string_view view, uint64_t offset);
Result<uint32_t> u32(std::string_view view, uint64_t offset);
Result<uint64_t> u64(std::string_view view, uint64_t offset);

// `length` bytes at `offset`, as a view into `view` (no copy).
Result<std::string_view> bytes(std::string_view view, uint64_t offset, uint64_t length);

struct Block {
    std::string_view body;
    uint64_t next = 0;  // the offset just after the block
};
Result<Block> block(std::string_view view, uint64_t offset);

struct Text {
    std::string text;   // UTF-8; U+0000 and every other code point kept
    uint64_t next = 0;  // the offset just after the counted text
};
// A counted text that must end at or before `limit` (an offset in the same view).
Result<Text> utf16(std::string_view view, uint64_t offset, uint64_t limit);

// u64 (body length + 8) followed by a copy of the body.
std::string wrap(std::string_view body);

// Little-endian writers appending to a buffer.
void put_u16(std::string& out, uint16_t value);
void put_u32(std::string& out, uint32_t value);
void put_u64(std::string& out, uint64_t value);
// Overwrites 8 bytes at `offset` (which the caller knows to lie inside `out`).
void store_u64(std::string& out, size_t offset, uint64_t value);
void store_u32(std::string& out, size_t offset, uint32_t value);

// A counted text written from UTF-8 (assumed valid): u32 unit count, then the units.
void put_utf16(std::string& out, std::string_view text);

// A reading position over a view: each read checks its bounds and advances on success only.
class Cursor {
  public:
    explicit Cursor(std::string_view view, uint64_t offset = 0) : view_(view), offset_(offset) {}

    Result<uint8_t> u8();
    Result<uint16_t> u16();
    Result<uint32_t> u32();
    Result<uint64_t> u64();
    Result<std::string_view> bytes(uint64_t length);
    Result<std::string_view> block();
    Result<std::string> utf16(uint64_t limit);
    Result<std::string> utf16() { return utf16(view_.size()); }

    uint64_t offset() const { return offset_; }
    void seek(uint64_t offset) { offset_ = offset; }
    std::string_view view() const { return view_; }
    // The bytes from the position to the end (empty when the position lies past the end).
    std::string_view rest() const;
    bool at_end() const { return offset_ >= view_.size(); }

  private:
    std::string_view view_;
    uint64_t offset_;
};

}  // namespace vantoria_core::binary
