/*
 * Converts between UTF-8 and UTF-16 and finds white space, on top of one strict decoder,
 * sequence_length. It reports an ill-formed part by its length; next_code_point turns that into
 * U+FFFD and moves on, while is_valid_utf8 stops. Each decoding step advances by at least one
 * byte, so the loops over a text end. append_utf8 is the encoding counterpart, used for repaired
 * text and for UTF-16 input.
 */
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::encoding {
namespace {

unsigned char byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// Length of the well-formed sequence at pos (0 when ill-formed), and the length of the maximal
// ill-formed subpart through `bad` when it is.
size_t sequence_length(std::string_view s, size_t pos, char32_t& cp, size_t& bad) {
    // Read without a check, so callers must keep `pos` below the size.
    unsigned char b0 = byte_at(s, pos);
    bad = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t need;
    // The range of the first continuation byte, narrowed below for four lead bytes: after E0 and
    // F0 to exclude overlong forms, after ED to exclude surrogates, after F4 to stay within
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out since they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) return 0;
        unsigned char b = byte_at(s, pos + k);
        unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        cp = cp << 6 | (b & 0x3F);
        // Counts the bytes accepted so far: in E2 82 41 the third byte fails with `bad` at 2, so
        // one U+FFFD covers E2 82 and the "A" is read afresh.
        bad = k + 1;
    }
    return need + 1;
}

}  // namespace

char32_t next_code_point(std::string_view bytes, size_t& pos) {
    char32_t cp = 0;
    size_t bad = 1;
    size_t n = sequence_length(bytes, pos, cp, bad);
    if (n == 0) {
        pos += bad;
        return replacement_character;
    }
    pos += n;
    return cp;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A shortcut for ASCII; sequence_length would give the same answer.
        if (byte_at(bytes, pos) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        size_t bad;
        size_t n = sequence_length(bytes, pos, cp, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t start = pos;
        char32_t cp = next_code_point(bytes, pos);
        // A U+FFFD that is really in the input decodes to the same value as a failure, so its
        // bytes are compared to tell the two apart.
        if (cp == replacement_character &&
            !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
            append_utf8(out, replacement_character);
        else
            out.append(bytes.substr(start, pos - start));
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them keeps the output
    // well-formed.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = replacement_character;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
    if (bytes.size() % 2) return std::nullopt;
    size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) -> char16_t {
        return static_cast<char16_t>(byte_at(bytes, 2 * i) | byte_at(bytes, 2 * i + 1) << 8);
    };
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        char16_t u = unit(i);
        // The bounds test comes first, so a high surrogate in the last unit is not looked up past
        // the end; it falls to the next branch and fails.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string utf8_to_utf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](char16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = next_code_point(text, pos);
        if (cp >= 0x10000) {
            // The reverse split: U+1F600 leaves 0xF600, whose upper bits 0x3D and low ten bits
            // 0x200 give D83D DE00.
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            // The decoder does not yield surrogates, so one unit holds the value as it is.
            put(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < text.size()) {
        // The word ends where the white-space character starts, not at `pos`, which is already
        // behind it; U+3000, for one, takes three bytes.
        size_t here = pos;
        char32_t cp = next_code_point(text, pos);
        if (is_white_space(cp)) {
            if (in_word) words.push_back(text.substr(start, here - start));
            in_word = false;
        } else if (!in_word) {
            start = here;
            in_word = true;
        }
    }
    // A word that runs to the end of the text has no white space behind it to close it.
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::string_view trim_white_space(std::string_view text) {
    // `first` equal to the size means that nothing but white space has been seen yet.
    size_t pos = 0, first = text.size(), end = 0;
    while (pos < text.size()) {
        size_t here = pos;
        char32_t cp = next_code_point(text, pos);
        if (!is_white_space(cp)) {
            if (first == text.size()) first = here;
            // Moved behind each character that is not white space, so inner gaps stay and only the
            // trailing run is cut.
            end = pos;
        }
    }
    if (first == text.size()) return text.substr(0, 0);
    return text.substr(first, end - first);
}

}  // namespace vantoria_core::encoding
