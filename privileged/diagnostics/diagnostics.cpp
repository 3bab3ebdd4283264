/*
 * Writes an area, item and check as a text code and finds such codes again in longer text. Writing
 * goes through code, which support wraps in an Error; extract and decode both rely on is_code
 * before they accept a word. No state is kept between calls.
 */
#include "privileged/diagnostics/diagnostics.hpp"

#include <algorithm>
#include <cstdio>

#include "core/src/encoding/utf8.hpp"

namespace vantoria_desktop::diagnostics {
namespace {

bool three_digits(std::string_view part) {
    return part.size() == 3 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only, as is_code ensures; three of them give at most 999, which fits uint16_t.
unsigned number(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits)
        value = value * 10 + unsigned(c - '0');
    return value;
}

bool is_code(std::string_view word) {
    std::string_view parts[6];
    size_t count = 0, start = 0;
    // Goes one step past the end so that the last part is closed too.
    for (size_t i = 0; i <= word.size(); ++i) {
        if (i == word.size() || word[i] == '-') {
            if (count == 5) return false;
            parts[count++] = word.substr(start, i - start);
            start = i + 1;
        }
    }
    return count == 5 && parts[0] == "VT" && parts[1] == "D1" && three_digits(parts[2]) &&
           three_digits(parts[3]) && three_digits(parts[4]);
}

}  // namespace

std::string code(uint16_t area, uint64_t item, uint16_t check) {
    char text[64];
    // %03 pads but does not cut: 7 becomes 007, while 1234 keeps four digits and is_code refuses
    // the result.
    std::snprintf(text, sizeof text, "VT-D1-%03u-%03llu-%03u", unsigned(area),
                  static_cast<unsigned long long>(item), unsigned(check));
    return text;
}

vantoria_core::Error support(uint16_t area, uint64_t item, uint16_t check) {
    return vantoria_core::Error::support(code(area, item, check));
}

std::optional<std::string> extract(std::string_view text) {
    for (std::string_view word : vantoria_core::encoding::split_white_space(text)) {
        while (!word.empty() && word.back() == '.')
            word.remove_suffix(1);
        if (is_code(word)) return std::string(word);
    }
    return std::nullopt;
}

std::optional<Diagnostic> decode(std::string_view text) {
    // Passing is_code fixes the length at 17, so the offsets below exist.
    if (!is_code(text)) return std::nullopt;
    // "VT-D1-" and three groups of three digits, each followed by "-" but the last.
    return Diagnostic{static_cast<uint16_t>(number(text.substr(6, 3))), number(text.substr(10, 3)),
                      static_cast<uint16_t>(number(text.substr(14, 3)))};
}

}  // namespace vantoria_desktop::diagnostics
