/*
 * Checks that sample paths and filename tables survive parsing and writing unchanged, and that bad
 * bytes are refused with a fixed message. The format builders produce the stored bytes,
 * Table::parse or SamplePath::read turns them into objects, and the tests compare fields, derived
 * views or the bytes written back. Three stored paths are shared by the tests: a plain one, one
 * through an archive and one with unusual texts.
 */
#include "core/src/sample_paths/sample_paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core::sample_paths;
namespace fx = vantoria_test::formats;

// Lets a case write a 0x3D table by hand: le32(0) + le32(1) is a first count of zero followed by a
// count of one path.
std::string le32(uint32_t value) {
    std::string out;
    fx::put32(out, value);
    return out;
}

// Success becomes the text "ok", so a table that parses unexpectedly shows up as a plain mismatch
// with the expected message.
std::string parse_error(uint16_t chunk, const std::string& data) {
    auto result = Table::parse(chunk, data);
    return result ? "ok" : result.error().text();
}

// The final position must equal the stored size, which proves the read neither stopped early nor
// left bytes of the last segment behind.
SamplePath read_path(const std::string& stored) {
    uint64_t position = 0;
    auto path = MUST(SamplePath::read(stored, position));
    EXPECT_EQ(position, stored.size());
    return path;
}

// Every table that parses encodes back to exactly its chunk bytes.
void expect_round_trip(const fx::FileNameTable& builder) {
    // The chunk id is not part of the bytes, so it is passed to the parser separately.
    const std::string data = builder.bytes();
    const Table table = MUST(Table::parse(builder.chunk(), data));
    EXPECT_EQ(table.serialize(), data);
}

const std::string kick =
    fx::stored_path({fx::parent(), fx::folder("Samples"), fx::file("Kick.wav")});
// The name mixes an accented letter with an emoji that takes a surrogate pair in UTF-16, so both
// encodings have to be converted correctly in each direction.
const std::string in_archive =
    fx::stored_path({fx::drive('C', ' '), fx::folder("Samples"), fx::monolith("Lib.nkx"),
                     fx::folder("Drums"), fx::skipped(), fx::file("Snäre 😀.wav")});
// The explicit length 10 (3 + 1 + 6) keeps the embedded nul; without it the string would end after
// "nul".
const std::string odd = fx::stored_path(
    {fx::text(std::string("nul\0inside", 10)), fx::resource("R.nkr"), fx::file("")});

TEST(SamplePaths, TablesRoundTripByteForByte) {
    SCOPED_TRACE("chunk 0x3D");
    expect_round_trip(
        fx::FileNameTable::chunk3d().leading(kick).path(in_archive).path(odd).tail("TAIL"));
    expect_round_trip(fx::FileNameTable::chunk3d());
    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        expect_round_trip(
            fx::FileNameTable::version(version).leading(odd).path(kick).path(in_archive));
        // Sixteen filler bytes are as long as two 64-bit times; they must come back unread and
        // unchanged.
        expect_round_trip(
            fx::FileNameTable::version(version).path(kick).tail(std::string(16, '\x7F')));
    }
    SCOPED_TRACE("version 3");
    // The letters fill the extra bytes of each path's record; different ones make swapped records
    // visible.
    expect_round_trip(
        fx::FileNameTable::version(3).path(kick, 'a').path(in_archive, 'b').tail("z"));
    expect_round_trip(fx::FileNameTable::version(3));
}

TEST(SamplePaths, TableFields) {
    // Each area gets its own filler, so a field read at a wrong offset picks up a neighbour's
    // letters and fails its comparison.
    const std::string v3 = fx::FileNameTable::version(3)
                               .header("HEADER-8")
                               .path(kick, 'e')
                               .trailer(std::string(24, 't'))
                               .tail("rest")
                               .bytes();
    const Table table = MUST(Table::parse(0x4B, v3));
    EXPECT_EQ(table.chunk, 0x4B);
    EXPECT_EQ(table.version, 3);
    ASSERT_EQ(table.paths.size(), 1u);
    EXPECT_EQ(table.paths[0], read_path(kick));
    ASSERT_EQ(table.extras.size(), 1u);
    // A version-3 path is followed by 28 extra bytes, and extras runs parallel to paths with one
    // entry for each.
    EXPECT_EQ(std::string(table.extras[0].data(), 28), std::string(28, 'e'));
    EXPECT_EQ(std::string(table.header.data(), 8), "HEADER-8");
    EXPECT_EQ(std::string(table.trailer.data(), 24), std::string(24, 't'));
    EXPECT_EQ(table.tail, "rest");

    // Count 1: no paths, the trailer directly after the header at offset 14.
    const std::string empty = fx::FileNameTable::version(3).trailer(std::string(24, 'T')).bytes();
    const Table none = MUST(Table::parse(0x4B, empty));
    EXPECT_TRUE(none.paths.empty());
    EXPECT_EQ(empty.substr(14, 24), std::string(24, 'T'));

    // The version-2 time area travels in the tail.
    std::string times;
    // Two 64-bit values make the 16 bytes that are expected back as the tail below.
    fx::put64(times, 1700000000);
    fx::put64(times, 12);
    const std::string v2 =
        fx::FileNameTable::version(2).leading(odd).path(kick).path(kick).tail(times).bytes();
    const Table timed = MUST(Table::parse(0x4B, v2));
    EXPECT_EQ(timed.leading_paths.size(), 1u);
    EXPECT_EQ(timed.paths.size(), 2u);
    EXPECT_EQ(timed.tail, times);

    // 0x3D never gets a version field; 0x4B always does.
    Table plain = MUST(Table::parse(0x3D, fx::FileNameTable::chunk3d().path(kick).bytes()));
    // A 0x3D table reports version 1 although none is stored: its bytes start directly with a
    // four-byte zero count.
    EXPECT_EQ(plain.version, 1);
    EXPECT_EQ(plain.serialize().substr(0, 4), std::string("\0\0\0\0", 4));
    // The chunk field decides how serialize starts, so changing it alone puts the two version
    // bytes 01 00 in front.
    plain.chunk = 0x4B;
    EXPECT_EQ(plain.serialize().substr(0, 2), std::string("\x01\x00", 2));
}

TEST(SamplePaths, TableErrors) {
    // 4,097 is the first refused segment count. The 4,096 segments beside it are bytes of kind 3,
    // a parent, which has no payload.
    std::string huge_segments;
    fx::put32(huge_segments, 4097);
    std::string many_segments;
    fx::put32(many_segments, 4096);
    many_segments += std::string(4096, '\x03');

    struct Case {
        const char* name;
        uint16_t chunk;
        std::string data;
        const char* expected;
    };
    // Cut lengths sit just short of a boundary. A version-3 table without paths has 2 + 4 + 8 + 24
    // = 38 bytes, so 37 cut the trailer by one, and 27 of 28 extra bytes cut a record. For "abc",
    // 20 bytes leave 3 of its 6 text bytes after three counts, a kind byte and a length (4 + 4 + 4
    // + 1 + 4 = 17). A count of 2,000,000 passes the limit and fails only because no paths follow.
    const Case cases[] = {
        {"other chunk id", 0x3C, "", "Not a filename table"},
        {"0x4B without version", 0x4B, "\x01", "Truncated input"},
        {"version 4", 0x4B, std::string("\x04\x00", 2), "Unsupported filename table version"},
        {"version 0", 0x4B, std::string("\x00\x00", 2), "Unsupported filename table version"},
        {"count limit", 0x3D, fx::FileNameTable::chunk3d().count_override(2000001).bytes(),
         "Filename count limit"},
        {"second count limit", 0x3D, le32(0) + le32(2000001), "Filename count limit"},
        {"count 2,000,000 but no paths", 0x3D, le32(0) + le32(2000000), "Truncated input"},
        {"version 3 short", 0x4B, std::string("\x03\x00\x01\x00", 4), "Truncated input"},
        {"version 3 count 0", 0x4B, fx::FileNameTable::version(3).count_override(0).bytes(),
         "Empty version-3 table not safely rewritable"},
        {"version 3 count limit", 0x4B,
         fx::FileNameTable::version(3).count_override(2000001).bytes(), "Filename count limit"},
        {"version 3 trailer cut", 0x4B, fx::FileNameTable::version(3).bytes().substr(0, 37),
         "Truncated input"},
        {"version 3 record cut", 0x4B,
         fx::FileNameTable::version(3).path(kick).bytes().substr(0, 14 + kick.size() + 27),
         "Truncated input"},
        {"4,097 segments", 0x3D, le32(0) + le32(1) + huge_segments, "Path segment count limit"},
        {"segment kind 5", 0x3D,
         fx::FileNameTable::chunk3d().path(fx::stored_path({fx::raw_segment(5)})).bytes(),
         "Unsupported sample path segment"},
        {"segment kind 7", 0x3D,
         fx::FileNameTable::chunk3d().path(fx::stored_path({fx::raw_segment(7)})).bytes(),
         "Unsupported sample path segment"},
        {"segment kind 10", 0x3D,
         fx::FileNameTable::chunk3d().path(fx::stored_path({fx::raw_segment(10)})).bytes(),
         "Unsupported sample path segment"},
        {"segment kind 255", 0x3D,
         fx::FileNameTable::chunk3d().path(fx::stored_path({fx::raw_segment(255)})).bytes(),
         "Unsupported sample path segment"},
        {"drive cut", 0x3D,
         fx::FileNameTable::chunk3d().path(fx::stored_path({fx::raw_segment(0, "C")})).bytes(),
         "Truncated input"},
        {"kind byte missing", 0x3D, le32(0) + le32(1) + le32(1), "Truncated input"},
        {"text past the chunk", 0x3D,
         fx::FileNameTable::chunk3d()
             .path(fx::stored_path({fx::folder("abc")}))
             .bytes()
             .substr(0, 20),
         "UTF-16 bounds"},
        {"unpaired surrogate", 0x3D,
         fx::FileNameTable::chunk3d()
             .path(
                 fx::stored_path({fx::raw_segment(2, std::string("\x01\x00\x00\x00\x00\xD8", 6))}))
             .bytes(),
         "Invalid UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_error(c.chunk, c.data), c.expected);
    }

    // The segment limit is inclusive: 4,096 parse, while 4,097 were refused above.
    const std::string table = le32(0) + le32(1) + many_segments;
    EXPECT_EQ(MUST(Table::parse(0x3D, table)).paths.at(0).size(), 4096u);
}

TEST(SamplePaths, ViewsOfAnArchiveReference) {
    const SamplePath path =
        read_path(fx::stored_path({fx::folder("Samples"), fx::monolith("Lib.nkx"),
                                   fx::folder("Drums"), fx::file("Kick.wav")}));
    // The archive stands for the whole reference: the basename is its name and not that of the
    // sample, the disk parts end with it, and what follows is joined with slashes.
    EXPECT_EQ(path.basename(), "Lib.nkx");
    EXPECT_EQ(path.archive_index(), 1u);
    EXPECT_EQ(path.disk_parts(), (std::vector<std::string>{"Samples", "Lib.nkx"}));
    EXPECT_EQ(path.internal(), "Drums/Kick.wav");

    // A resource container splits the path just as a monolith does, and a parent behind it is
    // written as "..".
    const SamplePath up =
        read_path(fx::stored_path({fx::resource("R.nkr"), fx::parent(), fx::file("a.wav")}));
    EXPECT_EQ(up.internal(), "../a.wav");

    // Drives, empty texts and skipped segments give nothing inside the archive.
    const SamplePath sparse =
        read_path(fx::stored_path({fx::monolith("M.nkx"), fx::drive('D', ':'), fx::folder(""),
                                   fx::skipped(), fx::file("x")}));
    EXPECT_EQ(sparse.internal(), "x");
    // A path that ends at its archive has an empty internal part, unlike a path without an
    // archive, which has none at all.
    EXPECT_EQ(read_path(fx::stored_path({fx::monolith("M.nkx")})).internal(), "");
}

TEST(SamplePaths, ViewsOfAPlainReference) {
    const SamplePath path = read_path(kick);
    EXPECT_EQ(path.basename(), "Kick.wav");
    EXPECT_FALSE(path.archive_index());
    EXPECT_FALSE(path.internal());
    EXPECT_EQ(path.disk_parts(), (std::vector<std::string>{"..", "Samples", "Kick.wav"}));

    // A file gives the basename even when a folder follows it; without a file the last named
    // segment does. Parents and drives carry no name, so a path made only of them has no basename.
    EXPECT_EQ(read_path(fx::stored_path({fx::folder("A"), fx::folder("B")})).basename(), "B");
    EXPECT_EQ(read_path(fx::stored_path({fx::file("f"), fx::folder("after")})).basename(), "f");
    EXPECT_EQ(read_path(fx::stored_path({fx::text("t"), fx::parent()})).basename(), "t");
    EXPECT_FALSE(read_path(fx::stored_path({})).basename());
    EXPECT_FALSE(read_path(fx::stored_path({fx::parent(), fx::drive('C', ':')})).basename());

    // Four segments give three parts. The blank second drive byte is dropped ("C:"), byte 0xFF
    // becomes the replacement character, the skipped segment vanishes, and the empty folder stays
    // as an empty part.
    const SamplePath drives = read_path(fx::stored_path(
        {fx::drive(0x43, 0x20), fx::drive(0xFF, 'x'), fx::skipped(), fx::folder("")}));
    EXPECT_EQ(drives.disk_parts(), (std::vector<std::string>{"C:", "\xEF\xBF\xBDx:", ""}));
}

TEST(SamplePaths, SegmentsInMemory) {
    // The drive's two bytes are held as one number with the first in the low half: 0x2043 is
    // stored as 43 20.
    const SamplePath built{Drive{0x2043}, TextSegment{monolith_kind, "Lib.nkx"}, Parent{},
                           Skipped{}, TextSegment{file_kind, "a.wav"}};
    std::string stored;
    built.write(stored);
    EXPECT_EQ(stored, fx::stored_path({fx::drive(0x43, 0x20), fx::monolith("Lib.nkx"), fx::parent(),
                                       fx::skipped(), fx::file("a.wav")}));
    EXPECT_EQ(read_path(stored), built);
    EXPECT_EQ(SamplePath(built.segments()), built);
    EXPECT_EQ(built.size(), 5u);

    // Equality looks at the kind byte of a text, not only at the text.
    EXPECT_NE((SamplePath{TextSegment{folder_kind, "x"}}),
              (SamplePath{TextSegment{text_kind, "x"}}));
    EXPECT_NE((SamplePath{Drive{1}}), (SamplePath{Drive{2}}));
    EXPECT_NE((SamplePath{Parent{}}), (SamplePath{Skipped{}}));
    // Kind 3 is the byte of a parent, so a text segment claiming it is rejected on construction
    // and could not be written ambiguously.
    EXPECT_THROW(SamplePath({TextSegment{3, "x"}}), std::invalid_argument);
}

TEST(SamplePaths, ManyTinySegmentsStayCompact) {
    // 2,000,000 bytes of parent segments in 500 paths of 4,000 segments.
    std::string data = std::string(4, '\0');
    // The input has 4 + 4 + 500 × (4 + 4,000) = 2,002,008 bytes, and each path stays below the
    // limit of 4,096 segments.
    fx::put32(data, 500);
    for (int i = 0; i < 500; ++i) {
        fx::put32(data, 4000);
        data += std::string(4000, '\x03');
    }
    const Table table = MUST(Table::parse(0x3D, data));
    EXPECT_EQ(table.serialize(), data);
    // Each segment costs one byte in memory, as stored.
    EXPECT_EQ(table.paths[0].disk_parts().size(), 4000u);
}

}  // namespace
