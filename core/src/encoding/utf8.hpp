#pragma once
// UTF-8 and UTF-16 helpers. Text is bytes in std::string; nothing here throws.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_core::encoding {

inline constexpr char32_t replacement_character = 0xFFFD;

// Whether the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommendation).
std::string utf8_lossy(std::string_view bytes);

// Decodes the code point at bytes[pos], advancing pos; an ill-formed subpart yields U+FFFD and
// advances past it.
char32_t next_code_point(std::string_view bytes, size_t& pos);

void append_utf8(std::string& out, char32_t code_point);

// UTF-16 little-endian bytes to UTF-8: nothing for an odd length or an unpaired surrogate.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes);
// UTF-8 (assumed valid; ill-formed parts become U+FFFD) to UTF-16 little-endian bytes.
std::string utf8_to_utf16le(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);
// The text split at runs of white space, empty words dropped (views into `text`).
std::vector<std::string_view> split_white_space(std::string_view text);
// The text without leading and trailing white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantoria_core::encoding
