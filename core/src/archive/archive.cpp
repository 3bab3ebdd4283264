#include "core/src/archive/archive.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::archive {
namespace {

constexpr uint16_t min_record_size = 10;
constexpr uint16_t max_record_size = 0xFFFE;

struct Header {
    uint32_t magic;
    uint16_t version;
    uint32_t count;
};

Result<Header> read_header(File& file) {
    const std::string raw = TRY(read(file, header_size));
    return Header{*binary::u32(raw, 0), *binary::u16(raw, 4), *binary::u32(raw, 14)};
}

struct Record {
    uint16_t size;
    uint32_t value;
    uint16_t kind;
};

Record read_record_head(std::string_view raw) {
    return Record{*binary::u16(raw, 0), *binary::u32(raw, 2), *binary::u16(raw, 6)};
}

bool valid_record_size(uint16_t size) {
    return size % 2 == 0 && size >= min_record_size && size <= max_record_size;
}

Result<Entries> flat(File& file, uint32_t count, uint64_t length) {
    Entries entries;
    for (uint32_t i = 0; i < count; ++i) {
        const Record record = read_record_head(TRY(read(file, record_head_size)));
        if (!valid_record_size(record.size)) return fail("Invalid NKX record");
        if ((record.value ^ payload_key) >= length) return fail("NKX payload outside file");
        std::string entry = TRY(name(TRY(read(file, record.size - record_head_size))));
        std::replace(entry.begin(), entry.end(), '\\', '/');
        entries.insert(std::move(entry));
    }
    return entries;
}

bool valid_tree_name(std::string_view text) {
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<std::string> name(std::string_view bytes) {
    auto text = encoding::utf16le_to_utf8(bytes.substr(0, bytes.size() & ~size_t{1}));
    if (!text) return fail("Invalid archive UTF-16");
    const size_t kept = text->find_last_not_of('\0');
    text->resize(kept == std::string::npos ? 0 : kept + 1);
    return std::move(*text);
}

Result<Entries> names(File& file, bool tree) {
    const uint64_t length = TRY(file.length());
    TRY(file.seek(0));
    const Header header = TRY(read_header(file));
    if (header.magic != directory_magic) return fail("Invalid archive magic");
    if (header.version == flat_version && header.count <= max_flat_records) {
        return flat(file, header.count, length);
    }
    if (!tree || header.version != tree_version) return fail("Unsupported archive version/count");
    Reader reader{file, {}, {}, length, 0};
    TRY(reader.directory(0, "", 0));
    return std::move(reader.entries);
}

Result<void> Reader::directory(uint64_t position, const std::string& prefix, unsigned depth) {
    const bool fresh = visited.insert(position).second;
    if (depth > max_tree_depth || !fresh ||
        position > std::numeric_limits<uint64_t>::max() - header_size ||
        position + header_size > length) {
        return fail("Invalid NKR directory");
    }
    TRY(file.seek(position));
    const Header header = TRY(read_header(file));
    if (header.magic != directory_magic || header.version != tree_version ||
        header.count > max_tree_records) {
        return fail("Invalid NKR header");
    }
    std::vector<std::pair<uint64_t, std::string>> subdirectories;
    for (uint32_t i = 0; i < header.count; ++i) {
        if (++record_count > max_tree_records) return fail("NKR node limit");
        const Record record = read_record_head(TRY(read(file, record_head_size)));
        if (!valid_record_size(record.size)) return fail("Invalid record size");
        const std::string text = TRY(name(TRY(read(file, record.size - record_head_size))));
        if (!valid_tree_name(text)) return fail("Invalid archive name");
        if (record.kind == directory_kind) {
            subdirectories.emplace_back(record.value, prefix + text + "/");
        } else if (record.kind == keyed_file_kind || record.kind == plain_file_kind) {
            const uint64_t payload =
                record.kind == keyed_file_kind ? record.value ^ payload_key : record.value;
            if (payload >= length) return fail("NKR payload offset outside file");
            entries.insert(prefix + text);
        } else {
            return fail("Unknown NKR record kind");
        }
    }
    for (const auto& [child, path] : subdirectories)
        TRY(directory(child, path, depth + 1));
    return {};
}

}  // namespace vantoria_core::archive
