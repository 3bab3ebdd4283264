/*
 * Builds an instrument file from the inside out: chunk lists become a preset, frames and items
 * wrap it, and instrument() puts the whole together. A part must be finished before it is wrapped,
 * because the lengths around it are taken from its size. The checksums are the exception:
 * patch_header_frame() leaves zeros for them, and with_checksums() overwrites these in the
 * assembled file without changing its length.
 */
#include "tests/support/formats/nki_builder.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>

#include "core/src/fastlz/fastlz.hpp"
#include "tests/support/formats/file_name_table.hpp"

namespace vantoria_test::formats::nki {

std::string block(std::string_view body) {
    std::string out;
    // The length counts its own 8 bytes, unlike the one in chunk(), so an empty body gives 8.
    put64(out, body.size() + 8);
    return out + std::string(body);
}

std::string child_header(std::string_view domain) {
    std::string out;
    put32(out, 0x11);
    out += domain;
    put32(out, 0x22);
    return out;
}

std::string item_header() {
    std::string out;
    put32(out, 1);
    out += "hsin";
    put32(out, 1);
    put32(out, 0);
    return out + std::string(16, '\x5C');
}

std::string terminal(std::string_view domain) {
    std::string payload;
    put32(payload, 1);
    return frame(1, "", payload, domain);
}

// The inner frame lies between version and payload, and its own length tells where the payload
// starts. The nesting ends in terminal(), which passes an empty inner: 8 + 4 + 4 + 4 + 4 = 24
// bytes.
std::string frame(uint32_t id, std::string_view inner, std::string_view payload,
                  std::string_view domain, uint32_t version) {
    std::string body(domain);
    put32(body, id);
    put32(body, version);
    return block(body + std::string(inner) + std::string(payload));
}

std::string item(std::string_view frames, const std::vector<Child>& children,
                 uint32_t children_version) {
    std::string body = item_header() + std::string(frames);
    put32(body, children_version);
    put32(body, static_cast<uint32_t>(children.size()));
    for (const auto& child : children)
        body += child_header(child.domain) + child.item;
    return block(body);
}

std::string preset_frame(std::string_view preset, std::string_view after) {
    std::string payload(12, '\x0C');
    put32(payload, static_cast<uint32_t>(preset.size()));
    payload += "\x10\x11\x12\x13";
    return frame(109, terminal(), payload + std::string(preset) + std::string(after));
}

std::string stored_subtree(std::string_view item) {
    // The character '\0' adds a real zero byte, where the string literal "\0" would add nothing.
    // compressed_subtree() has a 1 in its place.
    return frame(115, terminal(), std::string("SUB!") + '\0' + std::string(item));
}

// The plain size is taken from the item even when a stream is given, so the two may disagree. The
// bytes of `after` lie outside the encoded size.
std::string compressed_subtree(std::string_view item, std::string_view stream,
                               std::string_view after) {
    const std::string encoded =
        stream.empty() ? vantoria_core::fastlz::encode(item) : std::string(stream);
    std::string payload = std::string("SUB!") + '\1';
    put32(payload, static_cast<uint32_t>(item.size()));
    put32(payload, static_cast<uint32_t>(encoded.size()));
    return frame(115, terminal(), payload + encoded + std::string(after));
}

std::string patch_header_frame() {
    std::string header(222, '\x48');
    // Where char is signed, 0xEA doesn't fit it, and without the cast the braces would reject it
    // as narrowing.
    const char marker[4] = {0x1A, 0x63, 0x37, static_cast<char>(0xEA)};
    header.replace(10, 4, marker, 4);
    header.replace(162, 16, std::string(16, '\0'));
    header.replace(182, 4, std::string(4, '\0'));
    return frame(3, terminal(), header);
}

size_t patch_header_position(std::string_view file) {
    // The last marker counts, so what follows the wanted header must not hold these four bytes
    // again.
    const size_t marker = file.rfind(std::string_view("\x1A\x63\x37\xEA", 4));
    if (marker == std::string_view::npos || marker < 10) throw std::runtime_error("no header");
    return marker - 10;
}

std::string with_checksums(std::string file, std::string_view preset) {
    const size_t at = patch_header_position(file);
    const uLong crc =
        ::crc32(0, reinterpret_cast<const Bytef*>(preset.data()), static_cast<uInt>(preset.size()));
    std::string crc_bytes;
    put32(crc_bytes, static_cast<uint32_t>(crc));
    // The CRC goes in first, since the digest covers it.
    file.replace(at + 182, 4, crc_bytes);
    std::string covered = std::string("\x09\xE2", 2) + file.substr(at, 222);
    // The 2 skips the prefix. Zeroing the copy makes the digest the same whether or not the file
    // already held one.
    covered.replace(2 + 162, 16, std::string(16, '\0'));
    unsigned char md5[EVP_MAX_MD_SIZE];
    unsigned int md5_length = 0;
    EVP_Digest(covered.data(), covered.size(), md5, &md5_length, EVP_md5(), nullptr);
    file.replace(at + 162, 16, reinterpret_cast<const char*>(md5), 16);
    return file;
}

std::string soundinfo(const std::vector<std::string>& banks, std::string_view domain) {
    std::string payload;
    for (uint32_t value : {1u, 2u, 1u, 0u})
        put32(payload, value);
    for (const char* text : {"Author", "", "Description", "Icon", "Keywords"}) {
        payload += counted_text(text);
    }
    payload += std::string(32, '\x20');
    put32(payload, static_cast<uint32_t>(banks.size()));
    for (const auto& bank : banks)
        payload += counted_text(bank);
    payload += "REST";
    // The domain applies to the outer frame; the terminal inside keeps DSIN.
    return frame(108, terminal("DSIN"), payload, domain);
}

std::string chunk(uint16_t id, std::string_view data) {
    std::string out;
    put16(out, id);
    put32(out, static_cast<uint32_t>(data.size()));
    return out + std::string(data);
}

std::string structure(uint16_t version, std::string_view fields, std::string_view children,
                      std::string_view leading) {
    std::string out(1, '\x01');
    put16(out, version);
    // Written in this order, not that of the parameters, with a length before each part, so an
    // empty one still takes 4 bytes.
    for (std::string_view part : {leading, fields, children}) {
        put32(out, static_cast<uint32_t>(part.size()));
        out += part;
    }
    return out;
}

std::string raw_structure(std::string_view fields) {
    return std::string(1, '\0') + std::string(fields);
}

std::string zone_fields(uint16_t version, uint32_t sample, size_t length) {
    std::string fields(length, '\x7A');
    const size_t at = version >= 154 ? 48 : 42;
    std::string index;
    put32(index, sample);
    // A block too short for the index goes without it: version 153 puts the index at 42, so it
    // takes a length of 46 or more.
    if (at + 4 <= length) fields.replace(at, 4, index);
    return fields;
}

std::string zone(uint32_t group, uint16_t version, uint32_t sample) {
    std::string out;
    put32(out, group);
    return out + structure(version, zone_fields(version, sample));
}

std::string group_list(uint32_t groups) {
    std::string out;
    put32(out, groups);
    return out + "GROUPS";
}

std::string zone_list(const std::vector<std::string>& zones) {
    std::string out;
    put32(out, static_cast<uint32_t>(zones.size()));
    for (const auto& z : zones)
        out += z;
    return out;
}

std::string program(const std::vector<std::string>& zones, uint32_t groups) {
    const std::string children =
        chunk(0x20, "other") + chunk(0x33, group_list(groups)) + chunk(0x34, zone_list(zones));
    return chunk(0x28, structure(160, "PROGRAM-FIELDS", children));
}

// The table is wrapped in a chunk here, but `program_chunk` must already be one, as program()
// returns it.
std::string preset(uint16_t table_chunk, std::string_view table, std::string_view program_chunk) {
    return chunk(0x01, "first") + chunk(table_chunk, table) + std::string(program_chunk) +
           chunk(0x50, "last");
}

std::string instrument(std::string_view preset, bool compressed,
                       const std::vector<std::string>& banks) {
    const std::string preset_item = item(frame(40, preset_frame(preset), "STACK"));
    const std::string holder = compressed ? item(compressed_subtree(preset_item)) : preset_item;
    const std::string root = item(frame(20, patch_header_frame(), "ROOT"),
                                  {{holder, "DSIN"}, {item(soundinfo(banks)), "4KIN"}});
    // The CRC is taken over the plain preset even when the file holds it compressed. This step
    // comes last because the header is searched for in the assembled file.
    return with_checksums(root, preset);
}

}  // namespace vantoria_test::formats::nki
