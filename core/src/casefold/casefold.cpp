#include "core/src/casefold/casefold.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/src/casefold/fold_table.hpp"
#include "core/src/casefold/lower_table.hpp"
#include "core/src/casefold/skeleton_table.hpp"
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::casefold {
namespace {

constexpr uint64_t high_bits = 0x8080808080808080ull;
constexpr uint64_t ones = 0x0101010101010101ull;

// Eight ASCII bytes with A-Z lowered: a byte gets 0x20 added exactly when it is >= 'A' and
// not > 'Z'. No byte exceeds 0x7F, so the additions below never carry into the next byte.
inline uint64_t lower_ascii8(uint64_t word) {
    const uint64_t above_z = word + ones * (0x7F - 'Z');
    const uint64_t from_a = word + ones * (0x80 - 'A');
    return word | (((from_a ^ above_z) & high_bits) >> 2);
}

// One generated two-stage table of character mappings.
struct Mapping {
    char32_t max_code_point;
    unsigned block_bits;
    const uint8_t* stage1;
    const uint16_t* stage2;
    const uint16_t* offsets;
    const uint8_t* pool;
};

constexpr Mapping full_folding{table::max_code_point, table::block_bits, table::stage1,
                               table::stage2,         table::offsets,    table::pool};
constexpr Mapping full_lower{lower_table::max_code_point, lower_table::block_bits,
                             lower_table::stage1,         lower_table::stage2,
                             lower_table::offsets,        lower_table::pool};
constexpr Mapping skeletons{skeleton_table::max_code_point, skeleton_table::block_bits,
                            skeleton_table::stage1,         skeleton_table::stage2,
                            skeleton_table::offsets,        skeleton_table::pool};

// The UTF-8 bytes `cp` maps to (a mark's skeleton is empty), or a view without data when it maps
// to itself.
template <const Mapping& map>
inline std::string_view mapped(char32_t cp) {
    if (cp > map.max_code_point) return {};
    const unsigned block = map.stage1[cp >> map.block_bits];
    const unsigned index =
        map.stage2[(block << map.block_bits) | (cp & ((1u << map.block_bits) - 1))];
    if (index == 0) return {};
    const unsigned begin = map.offsets[index - 1];
    return {reinterpret_cast<const char*>(map.pool) + begin, map.offsets[index] - begin};
}

// The code point at `pos`, advancing past it: two- and three-byte sequences inline, everything
// else (and every ill-formed part) by the general decoder.
inline char32_t decode(std::string_view text, size_t& pos) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data()) + pos;
    const size_t left = text.size() - pos;
    if (in[0] >= 0xC2 && in[0] <= 0xDF && left >= 2 && (in[1] & 0xC0) == 0x80) {
        pos += 2;
        return (char32_t{in[0] & 0x1Fu} << 6) | (in[1] & 0x3Fu);
    }
    if (in[0] >= 0xE1 && in[0] <= 0xEC && left >= 3 && (in[1] & 0xC0) == 0x80 &&
        (in[2] & 0xC0) == 0x80) {
        pos += 3;
        return (char32_t{in[0] & 0x0Fu} << 12) | (char32_t{in[1] & 0x3Fu} << 6) | (in[2] & 0x3Fu);
    }
    return encoding::next_code_point(text, pos);
}

class Writer {
  public:
    explicit Writer(size_t expected) { out_.resize(expected); }

    char* room(size_t count) {
        if (out_.size() - used_ < count) out_.resize(2 * out_.size() + count);
        return out_.data() + used_;
    }
    void advance(size_t count) { used_ += count; }
    void append(std::string_view bytes) {
        char* at = room(bytes.size());
        for (char c : bytes)
            *at++ = c;  // one to twelve bytes: a loop beats a call
        used_ += bytes.size();
    }
    std::string finish() && {
        out_.resize(used_);
        return std::move(out_);
    }

  private:
    std::string out_;
    size_t used_ = 0;
};

constexpr std::string_view replacement = "\xEF\xBF\xBD";

template <size_t count>
bool in_ranges(const char32_t (&ranges)[count][2], char32_t cp) {
    const auto* after =
        std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                         [](char32_t c, const char32_t(&r)[2]) { return c < r[0]; });
    return after != std::begin(ranges) && cp <= (*(after - 1))[1];
}

bool is_cased(char32_t cp) {
    return in_ranges(lower_table::cased, cp);
}
bool is_case_ignorable(char32_t cp) {
    return in_ranges(lower_table::case_ignorable, cp);
}

// The code point that ends just before `end` (an ill-formed byte reads as U+FFFD), and where
// it begins.
char32_t previous_code_point(std::string_view text, size_t& end) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80)
        --start;
    size_t pos = start;
    const char32_t cp = encoding::next_code_point(text, pos);
    if (pos != end) {
        end -= 1;
        return encoding::replacement_character;
    }
    end = start;
    return cp;
}

// A capital sigma at text[start, pos) is final when a cased letter comes before it and none
// after it, case-ignorable characters (apostrophes, marks) skipped on both sides.
bool is_final_sigma(std::string_view text, size_t start, size_t pos) {
    char32_t before = 0;
    bool found = false;
    while (start > 0) {
        before = previous_code_point(text, start);
        if (!is_case_ignorable(before)) {
            found = true;
            break;
        }
    }
    if (!found || !is_cased(before)) return false;
    while (pos < text.size()) {
        const char32_t after = encoding::next_code_point(text, pos);
        if (!is_case_ignorable(after)) return !is_cased(after);
    }
    return true;
}

constexpr char32_t capital_sigma = 0x03A3;
constexpr std::string_view final_sigma = "\xCF\x82";

// Each character of `text` replaced by its mapping; A-Z map to a-z in both tables, so ASCII
// runs take the eight-byte path. Lower-casing alone looks at the neighbours of a capital sigma.
template <const Mapping& map>
std::string map_text(std::string_view text) {
    Writer out(text.size());
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        if (n - pos >= 8) {
            uint64_t word;
            std::memcpy(&word, in + pos, 8);
            if ((word & high_bits) == 0) {
                word = lower_ascii8(word);
                std::memcpy(out.room(8), &word, 8);
                out.advance(8);
                pos += 8;
                continue;
            }
        }
        const uint8_t byte = in[pos];
        if (byte < 0x80) {
            *out.room(1) = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
            out.advance(1);
            ++pos;
            continue;
        }
        const size_t start = pos;
        const char32_t cp = decode(text, pos);
        const std::string_view folded = mapped<map>(cp);
        if (&map == &full_lower && cp == capital_sigma && is_final_sigma(text, start, pos)) {
            out.append(final_sigma);
        } else if (folded.data() != nullptr) {
            out.append(folded);
        } else if (cp == encoding::replacement_character) {
            out.append(replacement);  // also stands for an ill-formed part
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return std::move(out).finish();
}

}  // namespace

std::string fold(std::string_view text) {
    return map_text<full_folding>(text);
}

std::string skeleton(std::string_view text) {
    return map_text<skeletons>(text);
}

std::string lower(std::string_view text) {
    return map_text<full_lower>(text);
}

}  // namespace vantoria_core::casefold
