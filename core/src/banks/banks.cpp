#include "core/src/banks/banks.hpp"

#include <algorithm>
#include <limits>

#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::banks {
namespace {

constexpr uint64_t min_block = 20;
constexpr uint64_t min_item = 68;
constexpr uint64_t terminal_size = 24;
constexpr uint32_t soundinfo_id = 108;
constexpr std::string_view item_magic("\x01\x00\x00\x00hsin\x01\x00\x00\x00\x00\x00\x00\x00", 16);

bool known_domain(std::string_view domain) {
    return domain == "DSIN" || domain == "4KIN";
}

// A block at `offset` ending at or before `limit`, at least 20 bytes long: its end.
Result<uint64_t> bounded_block(std::string_view input, uint64_t offset, uint64_t limit) {
    const binary::Block block = TRY(binary::block(input, offset));
    if (block.next > limit || block.next - offset < min_block) return fail("Invalid container");
    return block.next;
}

Result<void> check_name(std::string_view name) {
    if (!encoding::is_valid_utf8(name) || encoding::trim_white_space(name).empty()) {
        return fail("Invalid bank name");
    }
    size_t characters = 0;
    for (size_t pos = 0; pos < name.size();) {
        if (encoding::next_code_point(name, pos) < 0x20) return fail("Invalid bank name");
        ++characters;
    }
    if (characters > max_name_characters) return fail("Invalid bank name");
    return {};
}

}  // namespace

Result<uint64_t> Parser::item(uint64_t offset, uint64_t limit, const std::vector<uint64_t>& parents,
                              unsigned depth) {
    if (++items > max_items || depth > max_depth) return fail("Item nesting limit");
    const uint64_t end = TRY(bounded_block(input, offset, limit));
    if (end - offset < min_item || input.substr(offset + 8, 16) != item_magic) {
        return fail("Unsupported item");
    }
    // Everything of the item is read inside its own bytes.
    const std::string_view bytes = input.substr(0, end);
    std::vector<uint64_t> mine = parents;
    mine.push_back(offset);
    const uint64_t frame_end = TRY(data(offset + 40, end, mine, 0));
    if (TRY(binary::u32(bytes, frame_end)) != 1) return fail("Unsupported child version");
    const uint32_t children = TRY(binary::u32(bytes, frame_end + 4));
    if (children > max_children) return fail("Child count limit");
    uint64_t at = frame_end + 8;
    for (uint32_t i = 0; i < children; ++i) {
        const auto header = binary::bytes(bytes, at, 12);
        if (!header || !known_domain(header->substr(4, 4))) return fail("Invalid child");
        at = TRY(item(at + 12, end, mine, depth + 1));
    }
    if (at != end) return fail("Trailing item data");
    return end;
}

Result<uint64_t> Parser::data(uint64_t offset, uint64_t limit, const std::vector<uint64_t>& parents,
                              unsigned depth) {
    if (depth > max_depth) return fail("Data nesting limit");
    const uint64_t end = TRY(bounded_block(input, offset, limit));
    const std::string_view frame = input.substr(offset, end - offset);
    const std::string_view domain = frame.substr(8, 4);
    if (!known_domain(domain) || *binary::u32(frame, 16) != 1) {
        return fail("Unsupported data header");
    }
    std::vector<uint64_t> mine = parents;
    mine.push_back(offset);
    const uint32_t id = *binary::u32(frame, 12);
    if (id != 1) TRY(data(offset + 20, end, mine, depth + 1));
    if (id == 1) {
        if (frame.size() != terminal_size || *binary::u32(frame, 20) != 1) {
            return fail("Unsupported terminal");
        }
    } else if (domain == "DSIN" && id == soundinfo_id) {
        TRY(soundinfo(offset, end, mine));
    }
    return end;
}

Result<void> Parser::soundinfo(uint64_t frame, uint64_t end, const std::vector<uint64_t>& parents) {
    const std::string_view bytes = input.substr(0, end);  // every read inside the frame
    const auto inner_length = binary::u64(bytes, frame + 20);
    const auto layout = binary::bytes(bytes, frame + 44, 16);
    const std::string_view expected_layout("\x01\0\0\0\x02\0\0\0\x01\0\0\0\0\0\0\0", 16);
    if (!inner_length || *inner_length != terminal_size || !layout ||
        bytes.substr(frame + 28, 4) != "DSIN" || *binary::u32(bytes, frame + 32) != 1 ||
        *layout != expected_layout) {
        return fail("Unknown soundinfo layout");
    }
    binary::Cursor in(bytes, frame + 60);
    for (int i = 0; i < 5; ++i)
        TRY(in.utf16(end));
    const uint32_t count = TRY(binary::u32(bytes, in.offset() + 32));
    if (count < 1 || count > max_banks) return fail("Invalid bank count");
    in.seek(in.offset() + 36);
    Banks record;
    record.parents = parents;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t start = in.offset();
        record.names.push_back(TRY(in.utf16(end)));
        record.spans.emplace_back(start, in.offset());
    }
    found.push_back(std::move(record));
    return {};
}

Result<Banks> inspect(std::string_view instrument) {
    if (instrument.size() < min_instrument_size || instrument.size() > max_instrument_size) {
        return fail("NKI size limit");
    }
    Parser parser{instrument, {}, 0};
    const uint64_t end = TRY(parser.item(0, instrument.size(), {}, 0));
    if (end != instrument.size() || parser.found.size() != 1) {
        return fail("Missing or ambiguous soundinfo");
    }
    return std::move(parser.found.front());
}

Result<std::string> replace(std::string_view instrument, const Banks& banks,
                            std::string_view name) {
    if (banks.spans.empty()) return fail("Invalid parent span");
    const auto [start, end] = banks.spans.front();
    TRY(binary::bytes(instrument, start, end - start));
    std::string encoded;
    binary::put_utf16(encoded, name);
    std::string out;
    out.reserve(instrument.size() + encoded.size());
    out.append(instrument.substr(0, start));
    out.append(encoded);
    out.append(instrument.substr(end));
    const int64_t difference =
        static_cast<int64_t>(encoded.size()) - static_cast<int64_t>(end - start);
    for (const uint64_t parent : banks.parents) {
        if (parent >= start) return fail("Invalid parent span");
        const auto stored = static_cast<int64_t>(TRY(binary::u64(instrument, parent)));
        int64_t adjusted;
        if (__builtin_add_overflow(stored, difference, &adjusted)) return fail("Size overflow");
        if (adjusted < 8) return fail("Invalid adjusted size");
        binary::store_u64(out, parent, static_cast<uint64_t>(adjusted));
    }
    return out;
}

Result<std::string> patch(std::string_view instrument, std::string_view name) {
    TRY(check_name(name));
    const Banks before = TRY(inspect(instrument));
    if (before.names.front() == name) return std::string(instrument);
    std::string patched = TRY(replace(instrument, before, name));
    const Banks after = TRY(inspect(patched));
    const bool same_others =
        after.names.size() == before.names.size() && after.names.front() == name &&
        std::equal(after.names.begin() + 1, after.names.end(), before.names.begin() + 1);
    const std::string undone = TRY(replace(patched, after, before.names.front()));
    if (!same_others || undone != instrument) return fail("Bank verification failed");
    return patched;
}

}  // namespace vantoria_core::banks
