/*
 * Builds a cache listing of an archive's entries as one byte string, flat or as a tree. Both
 * builders rewind the file, read a directory header, and collect that directory's records in
 * memory before looking at the payloads they point to. That order matters because the file has a
 * single read position, which every seek to a payload head moves. The flat form checks that
 * payloads follow one another without gaps, while the tree form recurses through subdirectories,
 * sharing one set of visited positions and one output. Any error abandons the whole result.
 */
#include "core/src/nkc/nkc.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "core/src/archive/archive.hpp"
#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::nkc {
namespace {

constexpr uint16_t min_record_size = 10;
constexpr uint16_t max_record_size = 65534;
constexpr uint16_t tree_version = 0x0111;

struct DirectoryHeader {
    uint32_t magic;
    uint16_t version;
    uint32_t count;
};

// The three reads are dereferenced unchecked, so `raw` must hold at least 18 bytes: the count
// starts at 14 and takes four.
DirectoryHeader directory_header(std::string_view raw) {
    return {*binary::u32(raw, 0), *binary::u16(raw, 4), *binary::u32(raw, 14)};
}

struct RecordHead {
    uint16_t size;
    uint32_t value;
    uint16_t kind;
};

RecordHead record_head(std::string_view raw) {
    return {*binary::u16(raw, 0), *binary::u32(raw, 2), *binary::u16(raw, 6)};
}

// Must be checked before the head's size is subtracted to get the name's length, since a smaller
// size would wrap to a huge read. An even size keeps the name in whole two-byte units; 65534 is
// the largest even value a u16 can hold.
bool valid_record_size(uint16_t size) {
    return size % 2 == 0 && size >= min_record_size && size <= max_record_size;
}

struct NcwHead {
    uint32_t magic;
    uint16_t version;
    uint32_t payload_size;
};

// Moves the file position to just past the head, so a caller that still has directory records to
// read must read them first. A file that ends within the head fails in the read, which keeps the
// dereferences below valid.
Result<NcwHead> read_ncw_head(archive::File& archive, uint64_t position) {
    TRY(archive.seek(position));
    const std::string raw = TRY(nkc::read(archive, ncw_head_size));
    return NcwHead{*binary::u32(raw, 0), *binary::u16(raw, 4), *binary::u32(raw, 19)};
}

enum class NameError { invalid, empty };

// The stored UTF-16LE name (an even number of bytes) without its trailing U+0000 units; it must
// be well-formed UTF-16 and not empty.
std::expected<std::string, NameError> entry_name(std::string bytes) {
    // The conversion serves only as a check of the encoding; its text is dropped and the UTF-16LE
    // bytes are kept.
    if (!encoding::utf16le_to_utf8(bytes)) return std::unexpected(NameError::invalid);
    size_t end = bytes.size();
    // Steps by whole units, so the zero high byte of an ASCII letter survives: 41 00 00 00 becomes
    // 41 00, and the loop stops there because 41 is not zero. Zero units inside the name stay.
    while (end >= 2 && bytes[end - 1] == '\0' && bytes[end - 2] == '\0')
        end -= 2;
    if (end == 0) return std::unexpected(NameError::empty);
    bytes.resize(end);
    return bytes;
}

// The order of the appends fixes the offsets: 4 + 2 + 20 bytes put the form byte at 26 and the
// tree byte at 28, three zeros lead to the count at 32, and the last zero u32 ends the header at
// 40.
std::string header(bool tree, uint32_t count) {
    std::string out;
    binary::put_u32(out, nkc_magic);
    binary::put_u16(out, nkc_version);
    out.append(20, '\0');
    out.push_back(tree ? '\x00' : '\x12');
    out.push_back('\0');
    out.push_back(tree ? '\x01' : '\x00');
    out.append(3, '\0');
    binary::put_u32(out, count);
    binary::put_u32(out, 0);
    return out;
}

struct Entry {
    uint32_t position;
    uint32_t payload_size;
    uint32_t kind;
    uint32_t has_children;
    uint32_t child_count;
};

// Writes six u32 fields, the 24 bytes of `entry_head_size`, then the name. The size limits count
// on exactly this sum. The length is stored in units, so a name of 6 bytes is written as 3.
void append_entry(std::string& out, const Entry& entry, std::string_view name) {
    binary::put_u32(out, entry.position);
    binary::put_u32(out, entry.payload_size);
    binary::put_u32(out, entry.kind);
    binary::put_u32(out, entry.has_children);
    binary::put_u32(out, entry.child_count);
    binary::put_u32(out, static_cast<uint32_t>(name.size() / 2));
    out += name;
}

// The rewind lets both builders read the root header next without a seek of their own.
Result<uint64_t> archive_length(archive::File& archive) {
    const uint64_t length = TRY(archive.length());
    TRY(archive.seek(0));
    return length;
}

// --- flat --------------------------------------------------------------------------------

struct FlatRecord {
    uint64_t position;
    // Kept apart from the name's length because trimming shortens the name, while `build` needs
    // the full size to find where the directory ends.
    uint16_t stored_size;  // the record's size in the directory
    std::string name;
};

// Reads on from the current position, which must be just past the directory header. The limit is
// tested before each record is stored, so the names held stay within the bound; the 40-byte file
// header is not counted in it.
Result<std::vector<FlatRecord>> flat_records(archive::File& archive, uint32_t count,
                                             const Checkpoint& checkpoint) {
    std::vector<FlatRecord> records;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        TRY(checkpoint());
        const RecordHead head = record_head(TRY(nkc::read(archive, archive::record_head_size)));
        if (!valid_record_size(head.size) || head.kind != archive::keyed_file_kind) {
            return fail("Unsupported NKX cache entry");
        }
        auto name = entry_name(TRY(nkc::read(archive, head.size - archive::record_head_size)));
        if (!name)
            return fail(name.error() == NameError::empty ? "Empty NKX name" : "Invalid NKX name");
        total += entry_head_size + name->size();
        if (total > max_nkc_size) return fail("NKC size limit");
        // The stored value is the payload's position XORed with the key; the same XOR restores it.
        records.push_back({head.value ^ archive::payload_key, head.size, std::move(*name)});
    }
    return records;
}

// --- tree --------------------------------------------------------------------------------

struct TreeRecord {
    // A payload position, XORed with the key for keyed files and plain for the other kinds.
    uint32_t value;
    uint16_t kind;
    size_t name_size;
    std::string name;  // left empty for a record that can no longer fit in the output
};

// The records of a directory whose header has been read. A record whose entry would end past
// the size bound even if it came right after the entries already written cannot be written,
// so only its name's length is kept: hostile directories cannot make the names held in memory
// outgrow the bound.
Result<std::vector<TreeRecord>> tree_records(archive::File& archive, uint32_t count,
                                             uint64_t written, const Checkpoint& checkpoint) {
    std::vector<TreeRecord> records;
    // A lower bound on the output's size at each record: entries of subdirectories, written in
    // between, can only add to it. Once it passes the limit, it stays past it for the records that
    // follow.
    uint64_t reach = written;
    for (uint32_t i = 0; i < count; ++i) {
        TRY(checkpoint());
        const RecordHead head = record_head(TRY(nkc::read(archive, archive::record_head_size)));
        const bool known_kind = head.kind == archive::directory_kind ||
                                head.kind == archive::keyed_file_kind ||
                                head.kind == archive::plain_file_kind;
        if (!valid_record_size(head.size) || !known_kind) return fail("Unsupported NKR entry");
        auto name = entry_name(TRY(nkc::read(archive, head.size - archive::record_head_size)));
        if (!name)
            return fail(name.error() == NameError::empty ? "Empty NKR name" : "Invalid NKR name");
        const size_t name_size = name->size();
        reach += entry_head_size + name_size;
        // No error yet: `directory` reaches the limit at this record at the latest, using
        // `name_size`, so an emptied name is never written.
        if (reach > max_nkc_size) name->clear();
        records.push_back({head.value, head.kind, name_size, std::move(*name)});
    }
    return records;
}

// Turns a record into its entry by kind: 2 for a keyed file, 4 for a plain file, 1 for a
// directory. Only keyed files carry a payload size, and only directories carry child fields. It
// may move the file position.
Result<Entry> tree_entry(archive::File& archive, const TreeRecord& record, uint64_t length) {
    if (record.kind == archive::keyed_file_kind) {
        const uint64_t position = record.value ^ archive::payload_key;
        if (position >= length) return fail("Invalid NKR payload");
        const NcwHead head = TRY(read_ncw_head(archive, position));
        if (head.magic != ncw_magic ||
            (head.version != archive::flat_version && head.version != tree_version)) {
            return fail("Unsupported NKR NCW");
        }
        // The payload may end exactly at the file's end: at position 100 with 50 bytes it ends at
        // 100 + 31 + 50 = 181, so a length of 181 passes and 180 fails.
        if (head.payload_size == 0 || position + ncw_head_size + head.payload_size > length) {
            return fail("Invalid NKR NCW size");
        }
        return Entry{static_cast<uint32_t>(position), head.payload_size, 2, 0, 0};
    }
    if (record.value >= length) return fail("Invalid NKR payload");
    if (record.kind == archive::plain_file_kind) return Entry{record.value, 0, 4, 0, 0};
    if (record.value + archive::header_size > length) return fail("Truncated NKR directory");
    // Only the child's magic and count are needed for the entry; its version and record limit are
    // checked when `directory` walks it. A child with three records gives has-children 1 and count
    // 3, an empty one 0 and 0.
    TRY(archive.seek(record.value));
    const DirectoryHeader child = directory_header(TRY(nkc::read(archive, archive::header_size)));
    if (child.magic != archive::directory_magic) return fail("Invalid NKR child");
    return Entry{record.value, 0, 1, child.count != 0 ? 1u : 0u, child.count};
}

}  // namespace

Result<std::string> read(archive::File& archive, size_t n) {
    return archive::read(archive, n);
}

Result<std::string> build(archive::File& archive, const Checkpoint& checkpoint) {
    const uint64_t length = TRY(archive_length(archive));
    const DirectoryHeader head = directory_header(TRY(nkc::read(archive, archive::header_size)));
    if (head.magic != archive::directory_magic || head.version != archive::flat_version ||
        head.count == 0 || head.count > max_flat_records) {
        return fail("Unsupported NKX cache format");
    }
    const std::vector<FlatRecord> records = TRY(flat_records(archive, head.count, checkpoint));
    // The payloads follow the directory, whose records may carry padding units.
    uint64_t position = archive::header_size;
    uint64_t entries_size = 0;  // at most the bound, checked above
    // Stored sizes, not trimmed names, give the first payload's position: records of 12 and 14
    // bytes put it 26 bytes past the header.
    for (const FlatRecord& record : records) {
        position += record.stored_size;
        entries_size += entry_head_size + record.name.size();
    }

    std::string out = header(false, head.count);
    out.reserve(nkc_header_size + entries_size);
    for (size_t i = 0; i < records.size(); ++i) {
        TRY(checkpoint());
        // Each payload must start where the previous one ended, so records have to be listed in
        // payload order.
        if (records[i].position != position) return fail("Invalid NKX sample offset");
        const NcwHead ncw = TRY(read_ncw_head(archive, position));
        if (ncw.magic != ncw_magic || ncw.version != archive::flat_version) {
            return fail("Unsupported NCW wrapper");
        }
        const uint64_t end = position + ncw_head_size + ncw.payload_size;
        // The last payload must end at the file's end, and the others at the next record's
        // position. With `end` at 181, the next record must name 181.
        const uint64_t next = i + 1 < records.size() ? records[i + 1].position : length;
        if (ncw.payload_size == 0 || end > length || end != next) return fail("Invalid NCW size");
        append_entry(out, {static_cast<uint32_t>(position), ncw.payload_size, 2, 0, 0},
                     records[i].name);
        position = end;
    }
    return out;
}

Result<std::string> build_nkr(archive::File& archive, const Checkpoint& checkpoint) {
    const uint64_t length = TRY(archive_length(archive));
    const std::string root = TRY(nkc::read(archive, archive::header_size));
    // The root has no entry of its own; its count appears only here. It is taken before the root
    // is validated, which `directory` does when it reads the same header again.
    std::string out = header(true, *binary::u32(root, 14));
    std::unordered_set<uint64_t> visited;
    TRY(directory(archive, 0, length, 0, visited, out, checkpoint));
    return out;
}

// The root is depth 0, so directories down to depth 32 are accepted.
Result<void> directory(archive::File& archive, uint64_t position, uint64_t length, unsigned depth,
                       std::unordered_set<uint64_t>& visited, std::string& output,
                       const Checkpoint& checkpoint) {
    TRY(checkpoint());
    if (depth > max_depth) return fail("Invalid NKR directory");
    // A position seen before fails, which stops cycles and also refuses two records that share one
    // directory.
    const bool fresh = visited.insert(position).second;
    // The first test keeps the sum in the second from wrapping.
    if (position > std::numeric_limits<uint64_t>::max() - archive::header_size ||
        position + archive::header_size > length || !fresh || visited.size() > max_directories) {
        return fail("Invalid NKR directory");
    }
    TRY(archive.seek(position));
    const DirectoryHeader head = directory_header(TRY(nkc::read(archive, archive::header_size)));
    if (head.magic != archive::directory_magic ||
        (head.version != archive::flat_version && head.version != tree_version) ||
        head.count > max_directory_records) {
        return fail("Unsupported NKR directory");
    }
    // The whole list is read before the loop, because `tree_entry` and the recursion seek
    // elsewhere in the file.
    const std::vector<TreeRecord> records =
        TRY(tree_records(archive, head.count, output.size(), checkpoint));
    for (const TreeRecord& record : records) {
        TRY(checkpoint());
        const Entry entry = TRY(tree_entry(archive, record, length));
        if (output.size() + entry_head_size + record.name_size > max_nkc_size) {
            return fail("NKC size limit");
        }
        append_entry(output, entry, record.name);
        // Descending right after the append gives pre-order: a folder A holding x, followed by B,
        // is written as A, x, B.
        if (record.kind == archive::directory_kind) {
            TRY(directory(archive, record.value, length, depth + 1, visited, output, checkpoint));
        }
    }
    return {};
}

}  // namespace vantoria_core::nkc
