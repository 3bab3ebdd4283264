/*
 * Rebuilds an instrument in one recursive descent: rewrite_preset starts Scan::item on the whole
 * input, item and data call each other down the tree, and preset and subtree take over the
 * payloads of their ids. A level reserves its length, appends its contents and then fills the
 * length in, so a preset of a new size is reflected in the blocks around it. The counters in Scan
 * run on through decoded subtrees, which keeps the limits valid for the whole walk. The patch
 * header comes last, since its checksums need the finished preset.
 */
#include "core/src/container/container.hpp"

#include <cstring>

#include "core/src/binary/binary.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/fastlz/fastlz.hpp"

namespace vantoria_core::container {
namespace {

constexpr size_t item_header_size = 32;
// The u64 length, then the item header and the two u32 counts; the data frame between them checks
// its own size.
constexpr size_t min_item_size = 8 + 40;
constexpr size_t frame_head_size = 20;  // length, domain, item id, version
constexpr size_t child_header_size = 12;
constexpr size_t preset_head_size = 20;
constexpr size_t subtree_head_size = 5;
// The five head bytes, then the decoded and the encoded size as u32.
constexpr size_t compressed_head_size = 13;
constexpr char digest_prefix[2] = {0x09, static_cast<char>(0xE2)};

// Reserves the u64 length of a block about to be appended; `close` writes it.
size_t open_block(std::string& out) {
    const size_t at = out.size();
    binary::put_u64(out, 0);
    return at;
}

void close_block(std::string& out, size_t at) {
    // Counted from `at`, so the eight bytes of the length itself are included.
    binary::store_u64(out, at, out.size() - at);
}

Result<void> renew_patch_header(std::string& file, std::string_view preset) {
    // The last occurrence of the marker counts; its bytes are patch_marker in little-endian order.
    const size_t marker =
        file.size() < 4 ? std::string::npos : std::string_view(file).rfind("\x1A\x63\x37\xEA");
    if (marker == std::string::npos) return fail("BPatch header missing");
    // A marker nearer to the start than this would make the subtraction below wrap around.
    if (marker < marker_offset) return fail("Invalid header offset");
    const uint64_t header = marker - marker_offset;
    TRY(binary::bytes(file, header, patch_header_size));

    // The CRC field lies inside the bytes that the MD5 covers, so it must be stored before they
    // are copied.
    binary::store_u32(file, header + crc_offset, digest::crc32(preset));
    std::string covered(digest_prefix, 2);
    covered.append(file, header, patch_header_size);
    // The digest is taken with its own field zeroed, and in the copy that field sits two bytes
    // later because of the prefix.
    std::memset(covered.data() + 2 + digest_offset, 0, 16);
    const std::string md5 = digest::md5(covered);
    // Sixteen bytes replace sixteen, so the lengths already written stay right.
    file.replace(header + digest_offset, 16, md5);
    return {};
}

}  // namespace

Result<void> put32(std::string& out, uint64_t value) {
    if (value > 0xFFFFFFFFull) return fail("Size overflow");
    binary::put_u32(out, static_cast<uint32_t>(value));
    return {};
}

Result<std::string> rewrite_preset(std::string_view instrument, Transform& transform) {
    if (instrument.size() > max_instrument_size) return fail("NKI size limit");
    Scan scan{transform, {}, 0, 0};
    std::string rebuilt;
    rebuilt.reserve(instrument.size() + 4096);
    TRY(scan.item(instrument, 0, rebuilt));
    // Checked after the walk, so with several presets the transform has already run on each; none
    // at all fails too.
    if (scan.presets.size() != 1) return fail("Expected one preset payload");
    TRY(renew_patch_header(rebuilt, scan.presets.front()));
    return rebuilt;
}

Result<void> Scan::item(std::string_view bytes, unsigned depth, std::string& out) {
    // Items and frames both add one to the depth, so the limit holds for the two mixed: depth 64
    // passes, 65 fails.
    if (++items > max_items || depth > max_depth) return fail("NKI tree limit");
    const binary::Block block = TRY(binary::block(bytes, 0));
    // The block has to fill `bytes` exactly; callers cut out one item beforehand.
    if (block.next != bytes.size() || bytes.size() < min_item_size) return fail("Invalid NIItem");

    const size_t start = open_block(out);
    out.append(bytes.substr(8, item_header_size));
    const uint64_t frame_end = TRY(data(bytes, 8 + item_header_size, depth + 1, out));
    const std::string_view counts = TRY(binary::bytes(bytes, frame_end, 8));
    // Cannot fail, as `counts` holds exactly eight bytes; the version in the first four is passed
    // through.
    const uint32_t children = *binary::u32(counts, 4);
    if (children > max_children) return fail("Child count limit");
    out.append(counts);

    uint64_t at = frame_end + 8;
    for (uint32_t i = 0; i < children; ++i) {
        out.append(TRY(binary::bytes(bytes, at, child_header_size)));
        const binary::Block child = TRY(binary::block(bytes, at + child_header_size));
        const uint64_t child_start = at + child_header_size;
        // The child gets just its own bytes, which its exact-length check relies on. `child.next`
        // is an offset in the parent's bytes, so the loop can go on from there.
        TRY(item(bytes.substr(child_start, child.next - child_start), depth + 1, out));
        at = child.next;
    }
    if (at != bytes.size()) return fail("Trailing NIItem bytes");
    close_block(out, start);
    return {};
}

Result<uint64_t> Scan::data(std::string_view buffer, uint64_t offset, unsigned depth,
                            std::string& out) {
    if (depth > max_depth) return fail("Data depth limit");
    const binary::Block block = TRY(binary::block(buffer, offset));
    // The body excludes the length field, hence the 8. From here on the fixed reads up to byte 20
    // are inside the frame.
    if (block.body.size() + 8 < frame_head_size) return fail("Invalid NIData");
    // Everything of this frame, its inner frame included, is read inside its own bytes.
    const std::string_view frame = buffer.substr(offset, block.next - offset);
    const uint32_t id = *binary::u32(frame, 12);

    const size_t start = open_block(out);
    out.append(frame.substr(8, 12));
    uint64_t payload_at = frame_head_size;
    // The inner frame's end comes back relative to `frame`, which is exactly where this frame's
    // payload begins.
    if (id != terminal_id) payload_at = TRY(data(frame, frame_head_size, depth + 1, out));
    const std::string_view payload = frame.substr(payload_at);

    if (id == preset_id) {
        TRY(preset(payload, out));
    } else if (id == subtree_id) {
        TRY(subtree(payload, depth, out));
    } else {
        out.append(payload);
    }
    close_block(out, start);
    // An offset in the input, not in `out`: the two drift apart as soon as a preset or a subtree
    // changes size.
    return block.next;
}

Result<void> Scan::preset(std::string_view payload, std::string& out) {
    const uint32_t length = TRY(binary::u32(payload, 12));
    const std::string_view old_preset = TRY(binary::bytes(payload, preset_head_size, length));
    // Kept in `presets` beyond this call, because rewrite_preset still needs the new bytes for the
    // header's CRC.
    presets.push_back(TRY(transform(old_preset)));
    const std::string& fresh = presets.back();
    out.append(payload.substr(0, 12));
    TRY(put32(out, fresh.size()));
    out.append(payload.substr(16, 4));
    out.append(fresh);
    // What follows the old preset is found by the old length: with a length of 100 it starts at
    // byte 120, whatever the new size is.
    out.append(payload.substr(preset_head_size + length));
    return {};
}

Result<void> Scan::subtree(std::string_view payload, unsigned depth, std::string& out) {
    if (payload.size() < subtree_head_size) return fail("Truncated subtree");
    // A zero flag means the item is stored plainly, with no size fields, and has to fill the rest
    // of the payload.
    if (payload[4] == 0) {
        out.append(payload.substr(0, subtree_head_size));
        return item(payload.substr(subtree_head_size), depth + 1, out);
    }
    const uint32_t decoded_size = TRY(binary::u32(payload, 5));
    const uint32_t encoded_size = TRY(binary::u32(payload, 9));
    // Added up over the whole walk, nested subtrees included, and checked before decoding so that
    // a declared size beyond the limits is refused before its buffer is made. Two subtrees of
    // 256,000,000 bytes just fit; one more byte fails.
    expanded += decoded_size;
    if (decoded_size > max_subtree_size || encoded_size > max_subtree_size ||
        expanded > max_expanded) {
        return fail("Subtree memory limit");
    }
    const std::string_view stream = TRY(binary::bytes(payload, compressed_head_size, encoded_size));
    const auto decoded = fastlz::decode(stream, decoded_size);
    if (!decoded) return fail("Unsupported compressed subtree");
    // A separate buffer, since the item must be complete before it can be encoded and its two
    // sizes written.
    std::string rebuilt;
    rebuilt.reserve(decoded->size() + 4096);
    TRY(item(*decoded, depth + 1, rebuilt));
    const std::string encoded = fastlz::encode(rebuilt);
    out.append(payload.substr(0, subtree_head_size));
    TRY(put32(out, rebuilt.size()));
    TRY(put32(out, encoded.size()));
    out.append(encoded);
    // Bytes behind the old stream are kept; the old encoded size locates them.
    out.append(payload.substr(compressed_head_size + encoded_size));
    return {};
}

}  // namespace vantoria_core::container
