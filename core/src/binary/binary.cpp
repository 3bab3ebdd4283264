#include "core/src/binary/binary.hpp"

#include <cstring>
#include <limits>

#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::binary {
namespace {

// offset + width inside the view, or the text of the first violated bound.
Result<void> check_span(std::string_view view, uint64_t offset, uint64_t width) {
    if (offset > std::numeric_limits<uint64_t>::max() - width)
        return fail(std::string(offset_overflow));
    if (offset + width > view.size()) return fail(std::string(truncated_input));
    return {};
}

template <class T>
T load(std::string_view view, uint64_t offset) {
    // Little-endian on every target we build for; assemble bytes so that no alignment is needed.
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<uint8_t>(view[offset + i])) << (8 * i);
    }
    return value;
}

template <class T>
Result<T> read(std::string_view view, uint64_t offset) {
    TRY(check_span(view, offset, sizeof(T)));
    return load<T>(view, offset);
}

template <class T>
void put(std::string& out, T value) {
    char raw[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        raw[i] = static_cast<char>(value >> (8 * i));
    out.append(raw, sizeof(T));
}

template <class T>
void store(std::string& out, size_t offset, T value) {
    for (size_t i = 0; i < sizeof(T); ++i)
        out[offset + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

Result<uint8_t> u8(std::string_view view, uint64_t offset) {
    return read<uint8_t>(view, offset);
}
Result<uint16_t> u16(std::string_view view, uint64_t offset) {
    return read<uint16_t>(view, offset);
}
Result<uint32_t> u32(std::string_view view, uint64_t offset) {
    return read<uint32_t>(view, offset);
}
Result<uint64_t> u64(std::string_view view, uint64_t offset) {
    return read<uint64_t>(view, offset);
}

Result<std::string_view> bytes(std::string_view view, uint64_t offset, uint64_t length) {
    TRY(check_span(view, offset, length));
    return view.substr(offset, length);
}

Result<Block> block(std::string_view view, uint64_t offset) {
    const uint64_t length = TRY(u64(view, offset));
    if (length < 8) return fail(std::string(invalid_block_size));
    TRY(check_span(view, offset, length));
    return Block{view.substr(offset + 8, length - 8), offset + length};
}

Result<Text> utf16(std::string_view view, uint64_t offset, uint64_t limit) {
    const uint32_t units = TRY(u32(view, offset));
    if (units > max_text_units) return fail(std::string(utf16_bounds));
    const uint64_t end = offset + 4 + 2 * uint64_t{units};  // cannot wrap: offset + 4 fits
    if (end < offset || end > limit) return fail(std::string(utf16_bounds));
    if (end > view.size()) return fail(std::string(truncated_input));

    Text result;
    result.text.reserve(units);
    for (uint64_t at = offset + 4; at < end; at += 2) {
        char32_t unit = load<uint16_t>(view, at);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(std::string(invalid_utf16));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at + 2 >= end) return fail(std::string(invalid_utf16));
            const char32_t low = load<uint16_t>(view, at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return fail(std::string(invalid_utf16));
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        encoding::append_utf8(result.text, unit);
    }
    result.next = end;
    return result;
}

std::string wrap(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 8);
    put_u64(out, body.size() + 8);
    out.append(body);
    return out;
}

void put_u16(std::string& out, uint16_t value) {
    put(out, value);
}
void put_u32(std::string& out, uint32_t value) {
    put(out, value);
}
void put_u64(std::string& out, uint64_t value) {
    put(out, value);
}
void store_u64(std::string& out, size_t offset, uint64_t value) {
    store(out, offset, value);
}
void store_u32(std::string& out, size_t offset, uint32_t value) {
    store(out, offset, value);
}

void put_utf16(std::string& out, std::string_view text) {
    const size_t count_at = out.size();
    put_u32(out, 0);
    uint32_t units = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = encoding::next_code_point(text, pos);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u16(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
            put_u16(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
            units += 2;
        } else {
            put_u16(out, static_cast<uint16_t>(cp));
            ++units;
        }
    }
    store_u32(out, count_at, units);
}

Result<uint8_t> Cursor::u8() {
    const uint8_t value = TRY(binary::u8(view_, offset_));
    offset_ += 1;
    return value;
}

Result<uint16_t> Cursor::u16() {
    const uint16_t value = TRY(binary::u16(view_, offset_));
    offset_ += 2;
    return value;
}

Result<uint32_t> Cursor::u32() {
    const uint32_t value = TRY(binary::u32(view_, offset_));
    offset_ += 4;
    return value;
}

Result<uint64_t> Cursor::u64() {
    const uint64_t value = TRY(binary::u64(view_, offset_));
    offset_ += 8;
    return value;
}

Result<std::string_view> Cursor::bytes(uint64_t length) {
    const std::string_view value = TRY(binary::bytes(view_, offset_, length));
    offset_ += length;
    return value;
}

Result<std::string_view> Cursor::block() {
    const Block value = TRY(binary::block(view_, offset_));
    offset_ = value.next;
    return value.body;
}

Result<std::string> Cursor::utf16(uint64_t limit) {
    Text value = TRY(binary::utf16(view_, offset_, limit));
    offset_ = value.next;
    return std::move(value.text);
}

std::string_view Cursor::rest() const {
    return offset_ >= view_.size() ? std::string_view() : view_.substr(offset_);
}

}  // namespace vantoria_core::binary
