/*
 * Turns paths and whole tables into little-endian bytes, built up from small parts. The segment
 * helpers pair a kind byte with its payload, stored_path() joins segments, and FileNameTable takes
 * the joined paths as finished strings that it doesn't check. Its bytes() picks the layout by
 * version and leaves out what that layout doesn't have.
 */
#include "tests/support/formats/file_name_table.hpp"

#include <stdexcept>

#include "core/src/encoding/utf8.hpp"

namespace vantoria_test::formats {

// Writes byte by byte, so the result doesn't depend on the host: 0x0110 becomes 10 01.
void put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
    put16(out, static_cast<uint16_t>(value & 0xFFFF));
    put16(out, static_cast<uint16_t>(value >> 16));
}

void put64(std::string& out, uint64_t value) {
    put32(out, static_cast<uint32_t>(value));
    put32(out, static_cast<uint32_t>(value >> 32));
}

std::string counted_text(std::string_view utf8) {
    const std::string units = vantoria_core::encoding::utf8_to_utf16le(utf8);
    std::string out;
    // Counts 16-bit units, not characters: one outside the basic plane takes a surrogate pair and
    // counts as 2.
    put32(out, static_cast<uint32_t>(units.size() / 2));
    return out + units;
}

StoredSegment drive(uint8_t first, uint8_t second) {
    // The braces make a string of these two characters; parentheses would mean a repeat count and
    // a character.
    return {0, std::string{static_cast<char>(first), static_cast<char>(second)}};
}
StoredSegment text(std::string_view utf8) {
    return {1, counted_text(utf8)};
}
StoredSegment folder(std::string_view utf8) {
    return {2, counted_text(utf8)};
}
StoredSegment parent() {
    return {3, {}};
}
StoredSegment file(std::string_view utf8) {
    return {4, counted_text(utf8)};
}
StoredSegment skipped() {
    return {6, {}};
}
StoredSegment monolith(std::string_view utf8) {
    return {8, counted_text(utf8)};
}
StoredSegment resource(std::string_view utf8) {
    return {9, counted_text(utf8)};
}
StoredSegment raw_segment(uint8_t kind, std::string payload) {
    return {kind, std::move(payload)};
}

std::string stored_path(const std::vector<StoredSegment>& segments) {
    std::string out;
    put32(out, static_cast<uint32_t>(segments.size()));
    for (const auto& segment : segments) {
        out.push_back(static_cast<char>(segment.kind));
        out += segment.payload;
    }
    return out;
}

std::string stored_path(std::initializer_list<StoredSegment> segments) {
    // The explicit vector selects the other overload; passing `segments` on would call this one
    // again without end.
    return stored_path(std::vector<StoredSegment>(segments));
}

FileNameTable& FileNameTable::leading(std::string stored) {
    leading_.push_back(std::move(stored));
    return *this;
}

FileNameTable& FileNameTable::path(std::string stored, char fill) {
    paths_.push_back(std::move(stored));
    // Kept in step with paths_, as bytes() reads both by the same index.
    fills_.push_back(fill);
    return *this;
}

FileNameTable& FileNameTable::tail(std::string bytes) {
    tail_ = std::move(bytes);
    return *this;
}

FileNameTable& FileNameTable::header(std::string eight_bytes) {
    if (eight_bytes.size() != 8) throw std::invalid_argument("header is 8 bytes");
    header_ = std::move(eight_bytes);
    return *this;
}

FileNameTable& FileNameTable::trailer(std::string twenty_four_bytes) {
    if (twenty_four_bytes.size() != 24) throw std::invalid_argument("trailer is 24 bytes");
    trailer_ = std::move(twenty_four_bytes);
    return *this;
}

FileNameTable& FileNameTable::count_override(uint32_t count) {
    // A separate flag, so that an override of 0 also takes effect.
    override_ = true;
    count_ = count;
    return *this;
}

// Version 3 writes the count as paths plus one, so two paths give 3, and ignores leading paths.
// The other versions write two counted lists and ignore the fills, header and trailer; an override
// goes into both of their counts.
std::string FileNameTable::bytes() const {
    std::string out;
    if (version_ != 0) put16(out, version_);
    if (version_ == 3) {
        put32(out, override_ ? count_ : static_cast<uint32_t>(paths_.size() + 1));
        out += header_;
        for (size_t i = 0; i < paths_.size(); ++i)
            out += paths_[i] + std::string(28, fills_[i]);
        out += trailer_;
    } else {
        put32(out, override_ ? count_ : static_cast<uint32_t>(leading_.size()));
        for (const auto& stored : leading_)
            out += stored;
        put32(out, override_ ? count_ : static_cast<uint32_t>(paths_.size()));
        for (const auto& stored : paths_)
            out += stored;
    }
    return out + tail_;
}

}  // namespace vantoria_test::formats
