/*
 * Keeps sample paths as compact packed strings and converts them, and the tables that list them,
 * from and to their stored chunk form. Table::parse picks a layout by chunk and version and
 * decodes path after path with SamplePath::read; Table::serialize goes back through
 * SamplePath::write. Texts are UTF-16 in the stored form and UTF-8 in packed_, so they are
 * converted in both directions. The accessors decode packed_ through visit, which relies on the
 * exact layout that push_back and read leave there.
 */
#include "core/src/sample_paths/sample_paths.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"

namespace vantoria_core::sample_paths {

// One segment as stored in `packed_`, with its text borrowed from there.
struct SamplePath::View {
    // Selects which other field counts: drive is filled for drive_kind, text for text kinds, and
    // both keep their defaults for parent and skipped segments.
    uint8_t kind;
    std::string_view text;
    uint16_t drive;
};

namespace {

constexpr std::string_view unsupported_segment = "Unsupported sample path segment";

// The kind is not checked here, so callers must have passed it through is_text_kind; visit would
// otherwise not skip the length and text that follow the kind byte.
void pack_text(std::string& packed, uint8_t kind, std::string_view text) {
    packed.push_back(static_cast<char>(kind));
    binary::put_u32(packed, static_cast<uint32_t>(text.size()));
    packed.append(text);
}

// Splits the value low byte first, the order in which it was stored: 0x2043 gives the bytes "C"
// and space, which trim to "C" and become "C:".
std::string drive_text(uint16_t value) {
    const char raw[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    std::string text(encoding::trim_white_space(encoding::utf8_lossy({raw, 2})));
    return text + ":";
}

// SamplePath::read works on a position in the whole view rather than on the cursor, so the
// position is carried from path to path and the cursor catches up once all have decoded.
Result<std::vector<SamplePath>> read_paths(binary::Cursor& in, uint32_t count) {
    std::vector<SamplePath> paths;
    uint64_t position = in.offset();
    for (uint32_t i = 0; i < count; ++i)
        paths.push_back(TRY(SamplePath::read(in.view(), position)));
    in.seek(position);
    return paths;
}

// Bounds the count before read_paths loops over it.
Result<uint32_t> read_count(binary::Cursor& in) {
    const uint32_t count = TRY(in.u32());
    if (count > max_paths) return fail("Filename count limit");
    return count;
}

Result<void> read_lists(binary::Cursor& in, Table& table) {
    const uint32_t leading = TRY(read_count(in));
    table.leading_paths = TRY(read_paths(in, leading));
    const uint32_t count = TRY(read_count(in));
    table.paths = TRY(read_paths(in, count));
    return {};
}

// N has to be named by the caller, since no argument reveals it. The copy has no bound of its own
// and needs bytes(N) to give no more than N bytes.
template <size_t N>
Result<std::array<char, N>> read_fixed(binary::Cursor& in) {
    const std::string_view raw = TRY(in.bytes(N));
    std::array<char, N> out;
    std::copy(raw.begin(), raw.end(), out.begin());
    return out;
}

Result<void> read_version3(binary::Cursor& in, Table& table) {
    const uint32_t count = TRY(in.u32());
    if (count > max_paths) return fail("Filename count limit");
    // serialize writes the number of paths plus one, so a count of 0 could never be reproduced.
    if (count == 0) return fail("Empty version-3 table not safely rewritable");
    table.header = TRY(read_fixed<header_size>(in));
    // The count includes the header as one entry, hence the start at 1: a count of 3 means the
    // header and two paths, each followed by its extra record. This keeps extras[i] paired with
    // paths[i].
    for (uint32_t i = 1; i < count; ++i) {
        uint64_t position = in.offset();
        table.paths.push_back(TRY(SamplePath::read(in.view(), position)));
        in.seek(position);
        table.extras.push_back(TRY(read_fixed<extra_size>(in)));
    }
    table.trailer = TRY(read_fixed<trailer_size>(in));
    return {};
}

void write_list(std::string& out, const std::vector<SamplePath>& paths) {
    binary::put_u32(out, static_cast<uint32_t>(paths.size()));
    for (const auto& path : paths)
        path.write(out);
}

}  // namespace

// Besides classifying, this decides the layout: these kinds are followed by a length and text, in
// packed_ as in the stored form. A new text kind must be added here for push_back, read, write and
// visit to agree on it.
bool is_text_kind(uint8_t kind) {
    return kind == text_kind || kind == folder_kind || kind == file_kind || is_archive_kind(kind);
}

bool is_archive_kind(uint8_t kind) {
    return kind == monolith_kind || kind == resource_kind;
}

SamplePath::SamplePath(std::initializer_list<Segment> segments) {
    for (const auto& segment : segments)
        push_back(segment);
}

SamplePath::SamplePath(const std::vector<Segment>& segments) {
    for (const auto& segment : segments)
        push_back(segment);
}

// Appends the packed form of one segment and counts it. A wrong text kind throws before anything
// is appended, so the path stays as it was.
void SamplePath::push_back(const Segment& segment) {
    if (const auto* drive = std::get_if<Drive>(&segment)) {
        packed_.push_back(static_cast<char>(drive_kind));
        binary::put_u16(packed_, drive->value);
    } else if (const auto* text = std::get_if<TextSegment>(&segment)) {
        if (!is_text_kind(text->kind)) throw std::invalid_argument("not a text segment kind");
        pack_text(packed_, text->kind, text->text);
    } else if (std::holds_alternative<Parent>(segment)) {
        packed_.push_back(static_cast<char>(parent_kind));
    } else {
        packed_.push_back(static_cast<char>(skipped_kind));
    }
    ++count_;
}

// Walks packed_ from the front and hands each segment to the visitor. There are no bounds checks,
// because only push_back and read fill packed_ and both append whole segments. A folder "Kits"
// takes 9 bytes: the kind, four for the length 4, then the text, so the next segment starts at 9.
template <class Visit>
void SamplePath::visit(Visit&& visit) const {
    const std::string_view packed = packed_;
    size_t at = 0;
    while (at < packed.size()) {
        View view{static_cast<uint8_t>(packed[at++]), {}, 0};
        if (view.kind == drive_kind) {
            // The bytes go through uint8_t first; a negative char would otherwise set the high
            // bits of the result.
            view.drive = static_cast<uint16_t>(static_cast<uint8_t>(packed[at]) |
                                               static_cast<uint8_t>(packed[at + 1]) << 8);
            at += 2;
        } else if (is_text_kind(view.kind)) {
            const uint32_t length = *binary::u32(packed, at);
            view.text = packed.substr(at + 4, length);
            at += 4 + length;
        }
        if (!visit(view)) return;  // a visitor returns false to stop
    }
}

// Decodes into a local path and sets `position` last, so a failure leaves the caller's position
// untouched. An unknown kind has to fail, as the length of its data, and so the start of the next
// segment, is unknown.
Result<SamplePath> SamplePath::read(std::string_view bytes, uint64_t& position) {
    binary::Cursor in(bytes, position);
    const uint32_t count = TRY(in.u32());
    if (count > max_segments) return fail("Path segment count limit");
    SamplePath path;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t kind = TRY(in.u8());
        if (kind == drive_kind) {
            path.push_back(Drive{TRY(in.u16())});
        } else if (is_text_kind(kind)) {
            // Packs the decoded text directly instead of building a TextSegment for push_back, so
            // count_ must be raised by hand here.
            pack_text(path.packed_, kind, TRY(in.utf16()));
            ++path.count_;
        } else if (kind == parent_kind) {
            path.push_back(Parent{});
        } else if (kind == skipped_kind) {
            path.push_back(Skipped{});
        } else {
            return fail(std::string(unsupported_segment));
        }
    }
    position = in.offset();
    return path;
}

// Writes the segment count first, as read expects it. Parent and skipped segments consist of their
// kind byte alone.
void SamplePath::write(std::string& out) const {
    binary::put_u32(out, count_);
    visit([&](const View& segment) {
        out.push_back(static_cast<char>(segment.kind));
        if (segment.kind == drive_kind) {
            binary::put_u16(out, segment.drive);
        } else if (is_text_kind(segment.kind)) {
            binary::put_utf16(out, segment.text);
        }
        return true;
    });
}

std::vector<Segment> SamplePath::segments() const {
    std::vector<Segment> out;
    out.reserve(count_);
    visit([&](const View& segment) {
        if (segment.kind == drive_kind) {
            out.emplace_back(Drive{segment.drive});
        } else if (is_text_kind(segment.kind)) {
            out.emplace_back(TextSegment{segment.kind, std::string(segment.text)});
        } else if (segment.kind == parent_kind) {
            out.emplace_back(Parent{});
        } else {
            out.emplace_back(Skipped{});
        }
        return true;
    });
    return out;
}

// The returned view points into packed_, so it is valid only until the path is changed, moved or
// destroyed. With folder "Kits", archive "Drums.arc" and file "Kick.wav" the result is
// "Drums.arc": the walk stops there and never reaches the file.
std::optional<std::string_view> SamplePath::basename() const {
    std::optional<std::string_view> archive, file, text;
    visit([&](const View& segment) {
        if (is_archive_kind(segment.kind)) {
            archive = segment.text;
            return false;
        }
        // Later segments overwrite earlier ones, which is how the last file name and the last text
        // win.
        if (segment.kind == file_kind) file = segment.text;
        if (is_text_kind(segment.kind)) text = segment.text;
        return true;
    });
    if (archive) return archive;
    if (file) return file;
    return text;
}

// Counts segments of every kind, skipped ones too, so the result can index the vector from
// segments().
std::optional<size_t> SamplePath::archive_index() const {
    std::optional<size_t> found;
    size_t index = 0;
    visit([&](const View& segment) {
        if (is_archive_kind(segment.kind)) {
            found = index;
            return false;
        }
        ++index;
        return true;
    });
    return found;
}

std::vector<std::string> SamplePath::disk_parts() const {
    std::vector<std::string> parts;
    visit([&](const View& segment) {
        if (segment.kind == drive_kind) {
            parts.push_back(drive_text(segment.drive));
        } else if (segment.kind == parent_kind) {
            parts.emplace_back("..");
        } else if (is_text_kind(segment.kind)) {
            parts.emplace_back(segment.text);
        }
        // Stops after the archive name has been added, so it is the last part. Empty texts are
        // kept here, whereas internal() drops them.
        return !is_archive_kind(segment.kind);
    });
    return parts;
}

// An archive as the last segment gives an empty string, not nullopt. Only the first archive
// segment switches `inside` on; a later one is joined like any other text, while drives and
// skipped segments add nothing.
std::optional<std::string> SamplePath::internal() const {
    bool inside = false;
    std::string joined;
    bool first = true;
    auto add = [&](std::string_view piece) {
        if (!first) joined.push_back('/');
        joined.append(piece);
        first = false;
    };
    visit([&](const View& segment) {
        if (!inside) {
            inside = is_archive_kind(segment.kind);
        } else if (segment.kind == parent_kind) {
            add("..");
        } else if (is_text_kind(segment.kind) && !segment.text.empty()) {
            add(segment.text);
        }
        return true;
    });
    if (!inside) return std::nullopt;
    return joined;
}

// Chunk 0x3D stores no version number, so `version` keeps its default of 1 and the two path lists
// follow at once. Bytes left after the known layout go to `tail`, which lets serialize give them
// back.
Result<Table> Table::parse(uint16_t chunk, std::string_view data) {
    if (chunk != table_chunk && chunk != versioned_table_chunk) return fail("Not a filename table");
    Table table;
    table.chunk = chunk;
    binary::Cursor in(data);
    if (chunk == versioned_table_chunk) {
        table.version = TRY(in.u16());
        if (table.version == 3) {
            TRY(read_version3(in, table));
            table.tail = std::string(in.rest());
            return table;
        }
        if (table.version != 1 && table.version != 2) {
            return fail("Unsupported filename table version");
        }
    }
    TRY(read_lists(in, table));
    table.tail = std::string(in.rest());
    return table;
}

std::string Table::serialize() const {
    std::string out;
    // The version is written only for the chunk that stores one, mirroring parse.
    if (chunk == versioned_table_chunk) binary::put_u16(out, version);
    if (chunk == versioned_table_chunk && version == 3) {
        // Adds one for the header entry, the counterpart of read_version3 starting its loop at 1.
        binary::put_u32(out, static_cast<uint32_t>(paths.size() + 1));
        out.append(header.data(), header.size());
        for (size_t i = 0; i < std::min(paths.size(), extras.size()); ++i) {
            paths[i].write(out);
            out.append(extras[i].data(), extras[i].size());
        }
        out.append(trailer.data(), trailer.size());
    } else {
        write_list(out, leading_paths);
        write_list(out, paths);
    }
    out.append(tail);
    return out;
}

}  // namespace vantoria_core::sample_paths
