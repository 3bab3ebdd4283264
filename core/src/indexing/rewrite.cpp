/*
 * Rebuilds an instrument's preset so that the samples its zones play are named by paths relative
 * to the instrument's folder. The outermost overloads check the instrument path, obtain a resolver
 * and end in the one over SampleSource, which runs the container through two transforms. The first
 * splits the preset into chunks, collects the sample indices from the program's zones, resolves
 * those table entries and writes the new table in the old one's place. The second reads the
 * rebuilt container and compares its table with the one the first recorded, so the passes must run
 * in that order.
 */
#include "core/src/indexing/rewrite.hpp"

#include <set>

#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/paths/paths.hpp"

namespace vantoria_core::indexing {
namespace {

using sample_paths::SamplePath;
using sample_paths::Table;

bool is_table_chunk(uint16_t id) {
    return id == sample_paths::table_chunk || id == sample_paths::versioned_table_chunk;
}

// The instrument's folder as components (nothing for an empty path, which has no folder),
// after checking that the path is relative and made of plain names.
Result<std::optional<std::vector<std::string_view>>> instrument_folder(
    const std::string& instrument_path) {
    const paths::Components path = paths::components(instrument_path);
    // A "." inside the path adds nothing, but a path that starts at "." is not a plain name.
    const bool from_here = instrument_path == "." || instrument_path.starts_with("./");
    if (path.absolute || from_here ||
        paths::has_dot_segment(instrument_path, paths::DotSegments::parent))
        return fail("Invalid relative instrument path");
    if (path.names.empty()) return std::nullopt;
    // The last name is the instrument file itself. For "a.nki" this leaves an empty folder,
    // meaning the library root, which differs from the nullopt above. The views point into
    // `instrument_path`, which must outlive the PresetRewrite that holds them.
    return std::vector<std::string_view>(path.names.begin(), path.names.end() - 1);
}

// Both lists open with a u32 count. Bounding it here limits how long the zone loop can run on a
// damaged count.
Result<uint32_t> count_at_start(std::string_view list) {
    const uint32_t count = TRY(binary::u32(list, 0));
    if (count > max_zones) return fail("Zone/group limit");
    return count;
}

// The sample indices the zones of the program play.
Result<std::set<uint32_t>> referenced_samples(std::string_view program) {
    uint64_t cursor = 0;
    const Structure top = TRY(structure(program, cursor));
    if (cursor != program.size()) return fail("Program trailing data");
    std::optional<std::string_view> groups, zones;
    for (const Chunk& chunk : TRY(chunks(top.children))) {
        // The first chunk of each id counts; later duplicates are passed over.
        if (chunk.id == group_list_chunk && !groups) groups = chunk.data;
        if (chunk.id == zone_list_chunk && !zones) zones = chunk.data;
    }
    if (!groups) return fail("Missing group list");
    if (!zones) return fail("Missing zone list");
    const uint32_t group_count = TRY(count_at_start(*groups));
    const uint32_t zone_count = TRY(count_at_start(*zones));

    std::set<uint32_t> samples;
    // The zones start after the 4-byte count. Each is a u32 group index followed by one structure,
    // which moves the cursor past itself. A raw structure takes the rest of the list, so only the
    // last zone can be one.
    cursor = 4;
    for (uint32_t i = 0; i < zone_count; ++i) {
        if (TRY(binary::u32(*zones, cursor)) >= group_count) {
            return fail("Zone refers to invalid group");
        }
        cursor += 4;
        const Structure zone = TRY(structure(*zones, cursor));
        // The sample index lies at a place that depends on the zone's version: bytes 48 to 51 from
        // version 154 on, bytes 42 to 45 before it and for a raw zone (version -1). A zone whose
        // field block ends sooner, say 50 bytes at version 154, adds no sample and is no error.
        // The size test is what allows the unchecked dereference.
        const size_t at = zone.version >= 154 ? 48 : 42;
        if (zone.fields.size() >= at + 4) samples.insert(*binary::u32(zone.fields, at));
    }
    if (cursor != zones->size()) return fail("Zone trailing data");
    return samples;
}

void put_chunk(std::string& out, uint16_t id, std::string_view data) {
    binary::put_u16(out, id);
    binary::put_u32(out, static_cast<uint32_t>(data.size()));
    out.append(data);
}

}  // namespace

// The chunks are views into `bytes`, so the buffer must outlive them. Empty input gives an empty
// list, and a header or data cut short fails the whole list.
Result<std::vector<Chunk>> chunks(std::string_view bytes) {
    std::vector<Chunk> out;
    binary::Cursor in(bytes);
    while (!in.at_end()) {
        if (out.size() == max_chunks) return fail("Chunk count limit");
        const uint16_t id = TRY(in.u16());
        const uint32_t length = TRY(in.u32());
        out.push_back({id, TRY(in.bytes(length))});
    }
    return out;
}

// Reads one structure at `cursor` and moves the cursor just past it, leaving it alone on failure.
// For kind 1 with blocks of 0, 10 and 5 bytes it advances by 1 + 2 + 4 + 14 + 9 = 30. The leading
// block is read only to step over it.
Result<Structure> structure(std::string_view bytes, uint64_t& cursor) {
    binary::Cursor in(bytes, cursor);
    const uint8_t kind = TRY(in.u8());
    if (kind == 0) {
        cursor = bytes.size();
        return Structure{-1, in.rest(), {}};
    }
    if (kind != 1) return fail("Unsupported structure kind");
    const uint16_t version = TRY(in.u16());
    std::string_view blocks[3];
    for (auto& block : blocks)
        block = TRY(in.bytes(TRY(in.u32())));
    cursor = in.offset();
    return Structure{version, blocks[1], blocks[2]};
}

Result<std::string> PresetRewrite::operator()(std::string_view preset) {
    const std::vector<Chunk> list = TRY(chunks(preset));
    size_t table_at = list.size();
    size_t tables = 0, programs = 0;
    std::string_view program;
    for (size_t i = 0; i < list.size(); ++i) {
        // Either table id counts towards the one table allowed, so a preset with one of each is
        // refused.
        if (is_table_chunk(list[i].id)) {
            ++tables;
            table_at = i;
        } else if (list[i].id == program_chunk) {
            ++programs;
            program = list[i].data;
        }
    }
    if (tables != 1 || programs != 1) return fail("Expected one filename table and program");
    const std::set<uint32_t> samples = TRY(referenced_samples(program));

    Table table = TRY(Table::parse(list[table_at].id, list[table_at].data));
    // Only played samples are resolved. The other paths stay as stored, so a missing file that no
    // zone plays does not fail the rewrite.
    for (const uint32_t i : samples) {
        if (i >= table.paths.size()) break;  // the set is ordered: the rest lie beyond too
        const std::string file = TRY(samples_.resolve(table.paths[i]));
        table.paths[i] = TRY(reference(table.paths[i], file));
        if (table.version == 2 && table.chunk == sample_paths::versioned_table_chunk) {
            const uint64_t time = TRY(seconds(file));
            // The tail holds one 8-byte time per path, in path order. Three paths need 24 bytes,
            // and sample 2 is written at bytes 16 to 23. With this check and `i` below the path
            // count, the store stays within the tail.
            if (table.tail.size() / 8 < table.paths.size()) {
                return fail("Truncated sample timestamp table");
            }
            binary::store_u64(table.tail, 8 * size_t{i}, time);
        }
    }
    expected_ = table.serialize();
    const std::string serialized = table.serialize();
    // The table must parse back to the same paths before it is put into the preset.
    const auto reread = Table::parse(table.chunk, serialized);
    if (!reread || reread->paths != table.paths) return fail("Filename table roundtrip failed");

    std::string out;
    out.reserve(preset.size() + serialized.size());
    // The chunks keep their order and ids; only the table's data changes, and its length is
    // written anew.
    for (size_t i = 0; i < list.size(); ++i) {
        put_chunk(out, list[i].id, i == table_at ? std::string_view(serialized) : list[i].data);
    }
    return out;
}

// Builds the path from the instrument's folder to `file`: up out of the folders not shared, then
// down to the file. With the instrument in Instruments/Keys and the sample at
// Instruments/Samples/x.wav, one folder is shared, so the result is one Parent, then Samples, then
// x.wav.
Result<SamplePath> PresetRewrite::reference(const SamplePath& stored, const std::string& file) {
    const std::string& root = samples_.root();
    const std::vector<std::string_view> below = paths::components(file).names;
    const size_t depth = paths::components(root).names.size();
    // Being inside the root makes the first `depth` names the root's own, and having more names
    // than that leaves `parts` at least the file name, which `parts.back()` relies on.
    if (!paths::inside(file, root) || below.size() <= depth)
        return fail("Sample outside installation");
    // The file's names below the root.
    const std::vector<std::string_view> parts(below.begin() + static_cast<ptrdiff_t>(depth),
                                              below.end());
    if (!folder_) return fail("NKI parent missing");
    const std::vector<std::string_view>& folder = *folder_;
    // Shared leading folders, compared exactly; the file name itself is never shared.
    size_t shared = 0;
    while (shared < folder.size() && shared + 1 < parts.size() && folder[shared] == parts[shared]) {
        ++shared;
    }
    SamplePath out;
    for (size_t i = shared; i < folder.size(); ++i)
        out.push_back(sample_paths::Parent{});
    for (size_t i = shared; i + 1 < parts.size(); ++i) {
        if (!encoding::is_valid_utf8(parts[i])) return fail("Non-Unicode path");
        out.push_back(sample_paths::TextSegment{sample_paths::folder_kind, std::string(parts[i])});
    }
    const std::string_view name = parts.back();
    if (!encoding::is_valid_utf8(name)) return fail("Non-Unicode name");
    const auto archive = stored.archive_index();
    if (!archive) {
        out.push_back(sample_paths::TextSegment{sample_paths::file_kind, std::string(name)});
        return out;
    }
    // For an archive reference the found file replaces the archive's segment, which keeps its
    // stored kind. The segments after it, the path inside the archive, are carried over unchanged.
    const std::vector<sample_paths::Segment> segments = stored.segments();
    const auto& kind = std::get<sample_paths::TextSegment>(segments[*archive]).kind;
    out.push_back(sample_paths::TextSegment{kind, std::string(name)});
    for (size_t i = *archive + 1; i < segments.size(); ++i)
        out.push_back(segments[i]);
    return out;
}

// Times are cached by file, so samples sharing one archive ask for its time once. Zero is
// accepted, but a negative time has no place in the unsigned field.
Result<uint64_t> PresetRewrite::seconds(const std::string& file) {
    if (const auto cached = times_.find(file); cached != times_.end()) return cached->second;
    const int64_t time = TRY(samples_.modification_time(file));
    if (time < 0) return fail("Sample predates Unix epoch");
    times_.emplace(file, static_cast<uint64_t>(time));
    return static_cast<uint64_t>(time);
}

Result<std::string> Verification::operator()(std::string_view preset) {
    for (const Chunk& chunk : TRY(chunks(preset))) {
        if (!is_table_chunk(chunk.id)) continue;
        const Table table = TRY(Table::parse(chunk.id, chunk.data));
        // The comparison is on serialized bytes, so it covers the timestamps as well as the paths.
        // Without a recorded table it fails.
        if (!expected_ || table.serialize() != *expected_) {
            return fail("Final sample references changed");
        }
        verified_ = true;
        return std::string(preset);
    }
    return fail("Missing final table");
}

Result<std::string> rewrite(std::string_view instrument, SampleSource& samples,
                            const std::string& instrument_path) {
    PresetRewrite transform(samples, TRY(instrument_folder(instrument_path)));
    std::string rebuilt = TRY(container::rewrite_preset(instrument, transform));
    // `check` keeps a reference to the table inside `transform`, which must therefore stay alive
    // through the second pass. That pass's output is dropped, and `verified` catches a pass that
    // ended without reaching the check.
    Verification check(transform.expected_table());
    TRY(container::rewrite_preset(rebuilt, check));
    if (!check.verified()) return fail("Output not verified");
    return rebuilt;
}

Result<std::string> rewrite(std::string_view instrument, const Library& library,
                            const std::string& instrument_path) {
    TRY(instrument_folder(instrument_path));
    // This resolver lives for one call, so archive directories are read again for the next
    // instrument.
    Resolver resolver(library.root, library.files);
    return rewrite(instrument, resolver, instrument_path);
}

Result<std::string> rewrite(std::string_view instrument, SharedLibrary& library,
                            const std::string& instrument_path) {
    // Checked before the resolver is asked for, so that a bad path fails without walking the
    // library.
    TRY(instrument_folder(instrument_path));
    Resolver* resolver = TRY(library.resolver());
    return rewrite(instrument, *resolver, instrument_path);
}

Result<std::string> rewrite(std::string_view instrument, const std::string& library_folder,
                            const std::string& instrument_path) {
    TRY(instrument_folder(instrument_path));
    // The resolver made further down refers to this library's root and index, so it is held here
    // until the rewrite returns.
    const Library library = TRY(index_library(library_folder));
    return rewrite(instrument, library, instrument_path);
}

}  // namespace vantoria_core::indexing
