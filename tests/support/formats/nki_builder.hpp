#pragma once
// Builders of instrument files (.nki): items, data frames, preset chunks, stored and
// compressed subtrees, a patch header with checksums computed here on their own, SoundInfo
// frames, and the preset's chunk lists (file-name table, program, group and zone lists).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_test::formats::nki {

// u64 (body length + 8) followed by the body.
std::string block(std::string_view body);
// A 12-byte child header carrying a domain tag at bytes 4 to 8.
std::string child_header(std::string_view domain = "DSIN");
// The 32-byte item header (01 00 00 00 "hsin" 01 00 00 00 00 00 00 00, then 16 bytes).
std::string item_header();

// A terminal frame: 24 bytes, item id 1, version 1, payload u32 1.
std::string terminal(std::string_view domain = "DSIN");
// A data frame: domain, item id, version, the inner frame (empty for a terminal) and payload.
std::string frame(uint32_t id, std::string_view inner, std::string_view payload,
                  std::string_view domain = "DSIN", uint32_t version = 1);

struct Child {
    std::string item;
    std::string domain = "DSIN";
};
// An item: header, one frame stack, children version and count, the children.
std::string item(std::string_view frames, const std::vector<Child>& children = {},
                 uint32_t children_version = 1);

// Preset chunk frame (id 109): 12 bytes, u32 preset length, 4 bytes, preset, `after`.
std::string preset_frame(std::string_view preset, std::string_view after = "AFTER");
// Subtree frames (id 115) around one item: stored, or FastLZ-compressed (`stream` empty:
// encode the item here).
std::string stored_subtree(std::string_view item);
std::string compressed_subtree(std::string_view item, std::string_view stream = {},
                               std::string_view after = "TAIL");
// A frame (id 3) whose payload is a patch header of 222 bytes with its marker at 10.
std::string patch_header_frame();
// The file with the checksums of its last patch header set for `preset`: CRC-32 at 182 and
// MD5 over 09 E2 + the header with its digest zeroed, at 162.
std::string with_checksums(std::string file, std::string_view preset);
size_t patch_header_position(std::string_view file);

// A SoundInfo frame (id 108) with the given bank names.
std::string soundinfo(const std::vector<std::string>& banks, std::string_view domain = "DSIN");

// --- preset contents ------------------------------------------------------------------------
std::string chunk(uint16_t id, std::string_view data);
// A structured structure (kind 1), or a raw one (kind 0: the rest is its field block).
std::string structure(uint16_t version, std::string_view fields, std::string_view children = {},
                      std::string_view leading = "LEAD");
std::string raw_structure(std::string_view fields);
// Zone field block of `length` bytes with the sample index at 48 (version >= 154) or 42.
std::string zone_fields(uint16_t version, uint32_t sample, size_t length = 60);
std::string zone(uint32_t group, uint16_t version, uint32_t sample);
std::string group_list(uint32_t groups);
std::string zone_list(const std::vector<std::string>& zones);
// The program chunk (0x28) holding a group list and a zone list as its children.
std::string program(const std::vector<std::string>& zones, uint32_t groups = 1);
// A preset: the file-name table chunk and the program chunk, with extra chunks around them.
std::string preset(uint16_t table_chunk, std::string_view table, std::string_view program_chunk);

// A whole instrument: root item with a header frame, a child holding the preset (optionally
// inside a compressed subtree) and a child holding a SoundInfo. Checksums are set.
std::string instrument(std::string_view preset, bool compressed = false,
                       const std::vector<std::string>& banks = {"Factory"});

}  // namespace vantoria_test::formats::nki
