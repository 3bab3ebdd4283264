/*
 * Tests how an instrument's sample references are rewritten to relative paths that lead to the
 * files really in a library. Helpers build an instrument from a file-name table and zones, and
 * table_of reads the table back from the result so that it can be compared entry by entry. The
 * tests go from whole rewrites to the single stages: structure checks, verification, choosing
 * among candidates, and the walk that builds the index. Most use a temporary library on disk; the
 * structure tests use a Stub source, so that no file lookup can cause the outcome. Error texts are
 * compared in full.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/src/container/container.hpp"
#include "core/src/indexing/library.hpp"
#include "core/src/indexing/rewrite.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::sample_paths;
namespace fx = vantoria_test::formats;
namespace nki = vantoria_test::formats::nki;

// --- fixtures -------------------------------------------------------------------------------

void touch(const std::string& path, std::string_view content = "RIFF") {
    // Creates the missing folders above the file, so a test can name a deep path without preparing
    // it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    vantoria_test::write_file(path, content);
}

// The chunk id comes from the table itself, since different table versions are stored under
// different ids.
std::string instrument_with(const fx::FileNameTable& table, const std::vector<std::string>& zones) {
    return nki::instrument(nki::preset(table.chunk(), table.bytes(), nki::program(zones)));
}

// Each zone sits in group 0 and has structure version 154; the sample number is an index into the
// table's paths.
std::vector<std::string> zones_playing(std::initializer_list<uint32_t> samples) {
    std::vector<std::string> zones;
    for (uint32_t sample : samples)
        zones.push_back(nki::zone(0, 154, sample));
    return zones;
}

// The file-name table inside an instrument, read back through the container walk.
Table table_of(const std::string& instrument) {
    // Borrows the rewrite to get at the preset: it copies what it is handed and returns it
    // unchanged. The copy lets the chunks be walked after rewrite_preset has returned.
    struct Capture : container::Transform {
        std::string preset;
        Result<std::string> operator()(std::string_view p) override {
            preset = std::string(p);
            return preset;
        }
    } capture;
    MUST(container::rewrite_preset(instrument, capture));
    for (const auto& chunk : MUST(indexing::chunks(capture.preset))) {
        // Either id can hold the table, and the id goes to the parser along with the data.
        if (chunk.id == 0x3D || chunk.id == 0x4B) return MUST(Table::parse(chunk.id, chunk.data));
    }
    // Thrown because a helper that returns a value cannot use the ASSERT macros; the test then
    // fails here.
    throw std::runtime_error("no table");
}

// Reads one stored path from the start of the bytes, giving the form in which parsed tables hold
// it.
SamplePath path_of(const std::string& stored) {
    uint64_t position = 0;
    return MUST(SamplePath::read(stored, position));
}

std::string rewrite_error(const std::string& instrument, const std::string& folder,
                          const std::string& path) {
    // Folds success into "ok", so both outcomes can be compared as text.
    auto result = indexing::rewrite(instrument, folder, path);
    return result ? "ok" : result.error().text();
}

TextSegment folder_segment(std::string text) {
    return {folder_kind, std::move(text)};
}
TextSegment file_segment(std::string text) {
    return {file_kind, std::move(text)};
}

// --- the rewritten reference ----------------------------------------------------------------

TEST(Rewrite, ReferencesBecomeRelativeToTheInstrument) {
    struct Case {
        const char* instrument;
        const char* sample;
        SamplePath expected;
    };
    // A reference climbs only out of the folders it does not share with the sample. From
    // Instruments/Drums/Kit.nki to Instruments/Samples/kick.wav the shared part is Instruments, so
    // one Parent leaves Drums and then comes Samples. The last row shows that "//" and "." in the
    // instrument path add no levels.
    const Case cases[] = {
        {"Instruments/Kit.nki",
         "Samples/Kick/kick.wav",
         {Parent{}, folder_segment("Samples"), folder_segment("Kick"), file_segment("kick.wav")}},
        {"Kit.nki", "Samples/kick.wav", {folder_segment("Samples"), file_segment("kick.wav")}},
        {"Instruments/Drums/Kit.nki",
         "Instruments/Samples/kick.wav",
         {Parent{}, folder_segment("Samples"), file_segment("kick.wav")}},
        {"Instruments//./Kit.nki", "Instruments/kick.wav", {file_segment("kick.wav")}},
    };
    // The drive and the folder do not exist in the library, and the name differs in case. The
    // sample must be found by its folded name, and the result must carry the spelling on disk,
    // kick.wav.
    const std::string stored =
        fx::stored_path({fx::drive('C', ':'), fx::folder("Old"), fx::file("KICK.wav")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.instrument);
        vantoria_test::TempDir library;
        touch(library / c.sample);
        // The root is given with a closing slash, which must not end up in the relative path.
        const std::string out = MUST(indexing::rewrite(
            instrument_with(fx::FileNameTable::version(1).path(stored), zones_playing({0})),
            library.path() + "/", c.instrument));
        EXPECT_EQ(table_of(out).paths.at(0), c.expected);
    }
}

TEST(Rewrite, OnlyPlayedEntriesChange) {
    vantoria_test::TempDir library;
    touch(library / "Samples/a.wav");
    const std::string a = fx::stored_path({fx::file("a.wav")});
    // Names a file that is not in the library. Any attempt to resolve it would fail the whole
    // rewrite, so success shows that entries no zone plays are left alone.
    const std::string missing = fx::stored_path({fx::folder("X"), fx::file("nowhere.wav")});
    const fx::FileNameTable table =
        fx::FileNameTable::version(1).leading(missing).path(missing).path(a).tail("TAIL");
    // Zone 1 plays a sample beyond the list; version 153 reads byte 42, a raw zone too.
    std::vector<std::string> zones = {nki::zone(0, 153, 1), nki::zone(0, 154, 99)};
    // The zones play samples 1 and 99. The table has two paths, so 99 refers to nothing and is
    // passed over without an error.
    const std::string out =
        MUST(indexing::rewrite(instrument_with(table, zones), library.path(), "Kit.nki"));
    const Table rewritten = table_of(out);
    // Sample numbers count from the main list and not from the leading paths, so both copies of
    // the missing path stay as stored.
    EXPECT_EQ(rewritten.paths.at(0), path_of(missing));
    EXPECT_EQ(rewritten.leading_paths.at(0), path_of(missing));
    EXPECT_EQ(rewritten.paths.at(1),
              (SamplePath{folder_segment("Samples"), file_segment("a.wav")}));
    EXPECT_EQ(rewritten.tail, "TAIL");

    // Nothing played: still rebuilt, verified and returned.
    const std::string none =
        MUST(indexing::rewrite(instrument_with(table, {}), library.path(), "Kit.nki"));
    // Compares the whole serialized table, so parsing and rebuilding must not alter a single byte.
    EXPECT_EQ(table_of(none).serialize(), table.bytes());
}

TEST(Rewrite, ArchiveReferencesKeepTheirInnerPath) {
    vantoria_test::TempDir library;
    // A real archive is needed because its entries are searched. The stored inner path Drums,
    // KICK.ncw matches the end of Other\Drums\kick.ncw, ignoring case.
    touch(library / "Samples/Library.nkx",
          fx::FlatArchive().file("Other\\Drums\\kick.ncw").bytes());
    // Both segment kinds can name an archive, and the rewritten segment must keep the kind it had.
    for (uint8_t kind : {uint8_t{8}, uint8_t{9}}) {
        SCOPED_TRACE(int{kind});
        const std::string stored = fx::stored_path(
            {fx::folder("Old"), fx::raw_segment(kind, fx::counted_text("library.NKX")),
             fx::folder("Drums"), fx::skipped(), fx::file("KICK.ncw")});
        const std::string out = MUST(indexing::rewrite(
            instrument_with(fx::FileNameTable::version(3).path(stored), zones_playing({0})),
            library.path(), "Instruments/Kit.nki"));
        // The part up to the archive is rebuilt from disk, including the spelling Library.nkx.
        // What follows is kept as stored, with the Skipped segment and the capitals of KICK.ncw,
        // although the entry in the archive is spelled differently.
        EXPECT_EQ(table_of(out).paths.at(0),
                  (SamplePath{Parent{}, folder_segment("Samples"), TextSegment{kind, "Library.nkx"},
                              folder_segment("Drums"), Skipped{}, file_segment("KICK.ncw")}));
    }
}

TEST(Rewrite, VersionTwoTimestamps) {
    vantoria_test::TempDir library;
    touch(library / "a.wav");
    touch(library / "old.wav");
    // Sets access and modification time alike to a fixed whole second, so the expected number does
    // not depend on when the test runs.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (library / "a.wav").c_str(), times, 0), 0);
    // The tail of a version 2 table starts with one 64-bit time per path, in path order. Here 11
    // belongs to a.wav and 22 to unplayed.wav.
    std::string area;
    fx::put64(area, 11);
    fx::put64(area, 22);
    const fx::FileNameTable table = fx::FileNameTable::version(2)
                                        .path(fx::stored_path({fx::file("a.wav")}))
                                        .path(fx::stored_path({fx::file("unplayed.wav")}))
                                        .tail(area + "rest");
    // Sample 0 is played twice but has one slot. Its 11 becomes 1000000000, while 22 and the bytes
    // after the slots stay.
    const std::string out = MUST(indexing::rewrite(instrument_with(table, zones_playing({0, 0})),
                                                   library.path(), "Kit.nki"));
    std::string expected_area;
    fx::put64(expected_area, 1000000000);
    fx::put64(expected_area, 22);
    EXPECT_EQ(table_of(out).tail, expected_area + "rest");

    // One day before the epoch, a negative time. It must be refused and not stored as a huge
    // unsigned number.
    const timespec before_1970[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (library / "old.wav").c_str(), before_1970, 0), 0);
    const fx::FileNameTable old_table =
        fx::FileNameTable::version(2).path(fx::stored_path({fx::file("old.wav")})).tail(area);
    EXPECT_EQ(
        rewrite_error(instrument_with(old_table, zones_playing({0})), library.path(), "Kit.nki"),
        "Sample predates Unix epoch");
    // One path needs eight bytes of times and the tail has seven, so the slot is incomplete.
    const fx::FileNameTable short_area =
        fx::FileNameTable::version(2).path(fx::stored_path({fx::file("a.wav")})).tail("1234567");
    EXPECT_EQ(
        rewrite_error(instrument_with(short_area, zones_playing({0})), library.path(), "Kit.nki"),
        "Truncated sample timestamp table");
}

// A sample source without a file system, counting resolutions.
struct Stub : indexing::SampleSource {
    // Places every sample directly in /lib/Samples under its stored name, so a path with a file
    // name resolves without a disk. Callers read the counter to learn which samples a rewrite
    // looked up.
    std::string top = "/lib";
    int resolutions = 0;
    const std::string& root() const override { return top; }
    Result<std::string> resolve(const SamplePath& path) override {
        ++resolutions;
        // Relies on the path having a file name; the tests that use this source store one in each
        // path.
        return "/lib/Samples/" + std::string(*path.basename());
    }
    Result<int64_t> modification_time(const std::string&) override { return 7; }
};

TEST(Rewrite, ZonesAndPresetStructure) {
    const std::string a = fx::stored_path({fx::file("a.wav")});
    // Six entries with the same path: the counts below follow the sample numbers and not the text
    // of the paths.
    fx::FileNameTable six = fx::FileNameTable::version(1);
    for (int i = 0; i < 6; ++i)
        six.path(a);
    Stub stub;
    MUST(indexing::rewrite(instrument_with(six, zones_playing({5, 5, 5})), stub, "Kit.nki"));
    // Three zones play sample 5, yet it is looked up once.
    EXPECT_EQ(stub.resolutions, 1);

    // Tells whether a zone counts as playing something: with a single zone, the number of lookups
    // is 1 if its sample number was read and 0 if not.
    auto played = [&](std::string zone) {
        Stub counting;
        MUST(indexing::rewrite(instrument_with(six, {std::move(zone)}), counting, "Kit.nki"));
        return counting.resolutions;
    };
    // Puts group 0 in front, so that the structure after it can be built by hand.
    auto zone_with = [](std::string structure) {
        std::string out;
        fx::put32(out, 0);
        return out + structure;
    };
    // A version 154 zone with 51 bytes of fields is too short to hold a sample number and plays
    // nothing; that is not an error. With 52 bytes it counts. Version 153 and a raw zone need just
    // 46, as their four-byte number starts at byte 42.
    EXPECT_EQ(played(zone_with(nki::structure(154, nki::zone_fields(154, 1, 51)))), 0);
    EXPECT_EQ(played(zone_with(nki::structure(154, nki::zone_fields(154, 1, 52)))), 1);
    EXPECT_EQ(played(zone_with(nki::structure(153, nki::zone_fields(153, 1, 46)))), 1);
    EXPECT_EQ(played(zone_with(nki::raw_structure(nki::zone_fields(0, 1, 46)))), 1);

    const std::string table = six.bytes();
    const std::string program = nki::program(zones_playing({0}));
    // A new Stub resolves the sample in each case, so the reported error comes from the structure
    // of the preset.
    auto error = [&](const std::string& preset) {
        Stub any;
        auto result = indexing::rewrite(nki::instrument(preset), any, "Kit.nki");
        return result ? "ok" : result.error().text();
    };
    // The group list has one group, number 0, while this zone names group 1. The zone count of 1
    // is written by hand in front of it.
    std::string two_zones = nki::chunk(
        0x28, nki::structure(1, "F", nki::chunk(0x33, nki::group_list(1)) + nki::chunk(0x34, [] {
                                         std::string z;
                                         fx::put32(z, 1);
                                         return z + nki::zone(1, 154, 0);
                                     }())));
    // The list itself is whole and its zone valid; the extra byte behind the last zone is what
    // must be refused.
    std::string trailing_zone = nki::chunk(
        0x28, nki::structure(1, "F",
                             nki::chunk(0x33, nki::group_list(1)) +
                                 nki::chunk(0x34, nki::zone_list(zones_playing({0})) + "x")));
    // Declares the groups without supplying any. The expected error is the limit and not truncated
    // input, so the count has to be checked before the groups are read.
    std::string many_groups;
    fx::put32(many_groups, 2000001);
    struct Case {
        const char* name;
        std::string preset;
        const char* expected;
    };
    // Each row breaks one thing and keeps the rest valid, so that one check answers. In the first
    // row the tables have different ids, 0x3D and 0x4B, and still count together as two.
    const Case cases[] = {
        {"two tables",
         nki::chunk(0x3D, fx::FileNameTable::chunk3d().bytes()) + nki::preset(0x4B, table, program),
         "Expected one filename table and program"},
        {"no program", nki::chunk(0x4B, table), "Expected one filename table and program"},
        {"program trailing data",
         nki::chunk(0x4B, table) + nki::chunk(0x28, nki::structure(1, "F") + "z"),
         "Program trailing data"},
        {"no group list",
         nki::chunk(0x4B, table) +
             nki::chunk(0x28, nki::structure(1, "F", nki::chunk(0x34, nki::zone_list({})))),
         "Missing group list"},
        {"no zone list",
         nki::chunk(0x4B, table) +
             nki::chunk(0x28, nki::structure(1, "F", nki::chunk(0x33, nki::group_list(1)))),
         "Missing zone list"},
        {"group limit",
         nki::chunk(0x4B, table) +
             nki::chunk(0x28, nki::structure(1, "F",
                                             nki::chunk(0x33, many_groups) +
                                                 nki::chunk(0x34, nki::zone_list({})))),
         "Zone/group limit"},
        {"invalid group", nki::chunk(0x4B, table) + two_zones, "Zone refers to invalid group"},
        {"zone trailing data", nki::chunk(0x4B, table) + trailing_zone, "Zone trailing data"},
        {"structure kind 2", nki::chunk(0x4B, table) + nki::chunk(0x28, "\x02"),
         "Unsupported structure kind"},
        {"structure cut",
         nki::chunk(0x4B, table) + nki::chunk(0x28, nki::structure(1, "FIELDS").substr(0, 12)),
         "Truncated input"},
        {"chunk cut", nki::preset(0x4B, table, program) + "\x01\x00\x09", "Truncated input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(c.preset), c.expected);
    }
}

TEST(Rewrite, ChunkCountLimit) {
    std::string list;
    // Empty chunks are enough, since the limit counts chunks and not bytes.
    for (int i = 0; i < 200001; ++i)
        list += nki::chunk(1, "");
    // 200,001 chunks are still accepted; the one added next goes over the limit.
    EXPECT_EQ(MUST(indexing::chunks(list)).size(), 200001u);
    list += nki::chunk(1, "");
    EXPECT_EQ(indexing::chunks(list).error().text(), "Chunk count limit");
}

TEST(Rewrite, InstrumentPaths) {
    const std::string instrument = instrument_with(fx::FileNameTable::version(1), {});
    vantoria_test::TempDir library;
    // A "." is refused at the front but accepted inside, as a/./b.nki below shows. A ".." is
    // refused wherever it stands, even where it would stay within the library, as in a/../Kit.nki.
    for (const char* bad : {"./Kit.nki", "/Library/Kit.nki", "a/../Kit.nki", "..", "a/./../b"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(rewrite_error(instrument, library.path(), bad),
                  "Invalid relative instrument path");
    }
    EXPECT_EQ(rewrite_error(instrument, library.path(), "a/./b.nki"), "ok");
    EXPECT_EQ(rewrite_error(instrument, library.path(), ""), "ok");  // no reference to build
    touch(library / "a.wav");
    // The same empty path passes above, where no zone plays a sample. Here a reference must be
    // built, and there is no instrument to start from.
    EXPECT_EQ(rewrite_error(instrument_with(fx::FileNameTable::version(1).path(
                                                fx::stored_path({fx::file("a.wav")})),
                                            zones_playing({0})),
                            library.path(), ""),
              "NKI parent missing");
    // The library folder is needed even when no sample is played, and the failure names it.
    EXPECT_EQ(rewrite_error(instrument, library / "missing", "Kit.nki"),
              std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ") (" +
                  (library / "missing") + ")");
}

TEST(Rewrite, PreparedIndexGivesTheSameResult) {
    vantoria_test::TempDir library;
    touch(library / "Samples/A/kick.wav");
    touch(library / "Samples/B/snare.wav");
    const std::string instrument =
        instrument_with(fx::FileNameTable::version(1)
                            .path(fx::stored_path({fx::file("kick.wav")}))
                            .path(fx::stored_path({fx::file("SNARE.WAV")})),
                        zones_playing({0, 1}));
    // The index is built once and handed over in place of the folder. The result must match a
    // rewrite that walks the folder itself, byte for byte.
    const indexing::Library prepared = MUST(indexing::index_library(library.path()));
    EXPECT_EQ(MUST(indexing::rewrite(instrument, prepared, "Instruments/Kit.nki")),
              MUST(indexing::rewrite(instrument, library.path(), "Instruments/Kit.nki")));
}

// One walk serves every instrument until it is forgotten; the instrument path is still checked
// before the walk, so the failures come in the order of a walk per instrument.
TEST(Rewrite, SharedLibraryKeepsItsWalkUntilForgotten) {
    vantoria_test::TempDir library;
    touch(library / "Samples/A/kick.wav");
    const std::string instrument =
        instrument_with(fx::FileNameTable::version(1).path(fx::stored_path({fx::file("kick.wav")})),
                        zones_playing({0}));
    // Returns the rewritten bytes or the error text, so both kinds of outcome compare with one
    // call.
    auto shared_outcome = [&](indexing::SharedLibrary& shared, const std::string& path) {
        auto result = indexing::rewrite(instrument, shared, path);
        return result ? *result : result.error().text();
    };
    // The yardstick, made while the library has one kick.wav and without any shared state.
    const std::string fresh =
        MUST(indexing::rewrite(instrument, library.path(), "Instruments/Kit.nki"));
    indexing::SharedLibrary shared(library.path());
    EXPECT_EQ(shared_outcome(shared, "Instruments/Kit.nki"), fresh);

    touch(library / "Samples/B/kick.wav");  // a fresh walk would now find two
    EXPECT_EQ(shared_outcome(shared, "Instruments/Kit.nki"), fresh);
    shared.forget();
    // The new walk sees both A and B. The stored path has no folder to choose by, so the tie is an
    // error and not an arbitrary pick.
    EXPECT_EQ(shared_outcome(shared, "Instruments/Kit.nki"), "Ambiguous sample: kick.wav");

    // A link makes the walk of this library fail, which is how the next two checks tell whether a
    // walk took place.
    ASSERT_EQ(::symlink("Samples", (library / "Link").c_str()), 0);
    indexing::SharedLibrary linked(library.path());
    EXPECT_EQ(shared_outcome(linked, "a/../Kit.nki"), "Invalid relative instrument path");
    // The constructor above raised nothing: the walk and its failure come with the first rewrite
    // that needs the library.
    EXPECT_EQ(shared_outcome(linked, "Instruments/Kit.nki"),
              "Symlink in installation directory (" + (library / "Link") + ")");
}

TEST(Rewrite, VerificationRefusesAChangedTable) {
    const std::string instrument = instrument_with(fx::FileNameTable::version(1).tail("t"), {});
    // Differs from the instrument's table in the tail alone, "u" against "t". Verification
    // compares the whole table and not just the paths.
    const std::optional<std::string> other = fx::FileNameTable::version(1).tail("u").bytes();
    indexing::Verification tampered(other);
    EXPECT_EQ(container::rewrite_preset(instrument, tampered).error().text(),
              "Final sample references changed");
    // With no expected table, finding one in the instrument counts as a change too.
    const std::optional<std::string> nothing;
    indexing::Verification none(nothing);
    EXPECT_EQ(container::rewrite_preset(instrument, none).error().text(),
              "Final sample references changed");
    const std::optional<std::string> same = fx::FileNameTable::version(1).tail("t").bytes();
    indexing::Verification fine(same);
    MUST(container::rewrite_preset(instrument, fine));
    EXPECT_TRUE(fine.verified());
    // Called directly on a preset without a table, which has an error of its own, distinct from a
    // table that differs.
    indexing::Verification no_table(same);
    EXPECT_EQ(no_table(nki::chunk(0x28, "x")).error().text(), "Missing final table");
}

// --- resolution -----------------------------------------------------------------------------

std::string resolve_in(const std::string& root, const std::string& stored) {
    // Indexes the folder anew on each call, so files added between two calls are seen.
    const indexing::Library library = MUST(indexing::index_library(root));
    indexing::Resolver resolver(library.root, library.files);
    auto result = resolver.resolve(path_of(stored));
    if (!result) return result.error().text();
    // Cuts off the root and the slash after it, leaving Sub/a.wav for a file in Sub. The root of
    // the index is used because it may be spelled differently from the argument.
    return result->substr(library.root.size() + 1);
}

TEST(Resolve, NamesMatchAfterCaseFoldingOnly) {
    vantoria_test::TempDir library;
    touch(library / "KICK.WAV");
    touch(library / "Sub/STRASSE.wav");
    touch(library / "Caf\xC3\xA9.wav");  // composed
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::file("kick.wav")})), "KICK.WAV");
    // Full case folding turns the sharp s into "ss", so a name can match one of a different
    // length.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::file("Stra\xC3\x9F"
                                                                   "e.wav")})),
              "Sub/STRASSE.wav");
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::file("CAF\xC3\x89.WAV")})),
              "Caf\xC3\xA9.wav");
    // The stored name spells the letter as "e" plus a combining accent, while the file has the
    // composed one. They look alike, but folding does not unite them, so the sample is not found.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::file("Cafe\xCC\x81.wav")})),
              "Sample não resolvido: Cafe\xCC\x81.wav");
    // A path that only goes up has no file name to search for.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::parent()})),
              "Missing sample filename");
}

TEST(Resolve, DuplicatesAreScoredByTheirFolders) {
    vantoria_test::TempDir library;
    touch(library / "Samples/A/kick.wav");
    touch(library / "Samples/B/kick.wav");
    touch(library / "X/Same/hat.wav");
    touch(library / "Y/Same/hat.wav");
    touch(library / "Only/Here/ride.wav");
    // Two files share the name, and the stored folder b, compared without case, favours the one in
    // B.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::folder("b"), fx::file("kick.wav")})),
              "Samples/B/kick.wav");
    // Folder C matches neither candidate, so they tie.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::folder("C"), fx::file("kick.wav")})),
              "Ambiguous sample: kick.wav");
    // Same matches both candidates and Z neither, so the scores are equal again.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::folder("Z"), fx::folder("Same"),
                                                          fx::file("hat.wav")})),
              "Ambiguous sample: hat.wav");
    // A single candidate is taken although the stored folder Q does not match; folders serve to
    // choose, not to exclude.
    EXPECT_EQ(resolve_in(library.path(), fx::stored_path({fx::folder("Q"), fx::file("RIDE.wav")})),
              "Only/Here/ride.wav");
}

TEST(Resolve, ArchiveEntries) {
    vantoria_test::TempDir library;
    // Holds two entries named snare.ncw in different folders, for the choice inside an archive.
    touch(library / "M/Lib.nkx", fx::FlatArchive()
                                     .file("Drums\\kick.ncw")
                                     .file("Snares\\snare.ncw")
                                     .file("Other\\snare.ncw")
                                     .bytes());
    touch(library / "R/Res.nkr", fx::TreeArchive().file("Drums/kick.ncw").bytes());
    touch(library / "N/Lib.nkm", "not an archive");
    // Builds a stored path that enters the archive after a folder missing from the library, so the
    // archive has to be found by its name.
    auto in = [](const char* archive, std::initializer_list<fx::StoredSegment> inner,
                 uint8_t kind = 8) {
        std::vector<fx::StoredSegment> segments = {
            fx::folder("Old"), fx::raw_segment(kind, fx::counted_text(archive))};
        segments.insert(segments.end(), inner);
        return fx::stored_path(segments);
    };
    const std::string root = library.path();
    // In this archive an unknown leading folder does no harm: Drums, KICK.ncw still matches the
    // end of the stored path.
    EXPECT_EQ(resolve_in(root, in("lib.nkx",
                                  {fx::folder("Old"), fx::folder("Drums"), fx::file("KICK.ncw")})),
              "M/Lib.nkx");
    // Folder X fits neither snare.ncw. The tie is reported as an unresolved sample, named after
    // the archive.
    EXPECT_EQ(resolve_in(root, in("Lib.nkx", {fx::folder("X"), fx::file("snare.ncw")})),
              "Sample não resolvido: Lib.nkx");
    EXPECT_EQ(resolve_in(root, in("Lib.nkx", {fx::folder("Snares"), fx::file("snare.ncw")})),
              "M/Lib.nkx");
    // In an .nkr archive the inner path has to match from the top, so the extra folder Old makes
    // it fail. The next check drops Old and succeeds, still ignoring case.
    EXPECT_EQ(
        resolve_in(
            root, in("Res.nkr", {fx::folder("Old"), fx::folder("Drums"), fx::file("kick.ncw")}, 9)),
        "Sample não resolvido: Res.nkr");
    EXPECT_EQ(resolve_in(root, in("res.NKR", {fx::folder("DRUMS"), fx::file("kick.ncw")}, 9)),
              "R/Res.nkr");
    // The whole inner path can sit in one file segment. Either slash separates levels, and one at
    // the front is ignored.
    EXPECT_EQ(resolve_in(root, in("Res.nkr", {fx::file("\\Drums\\kick.ncw")}, 9)), "R/Res.nkr");
    EXPECT_EQ(resolve_in(root, in("Res.nkr", {fx::file("/Drums/kick.ncw")}, 9)), "R/Res.nkr");
    // The content is no archive, yet the outcome is an unresolved sample and not the format error
    // that the broken .nkx gives below.
    EXPECT_EQ(resolve_in(root, in("Lib.nkm", {fx::file("kick.ncw")})),
              "Sample não resolvido: Lib.nkm");
    // The path ends at the archive itself and names no entry in it.
    EXPECT_EQ(resolve_in(root, in("Lib.nkx", {})), "Missing archive entry");

    touch(library / "Bad/Broken.nkx", "garbage-garbage-garbage");
    EXPECT_EQ(resolve_in(root, in("Broken.nkx", {fx::file("a")})), "Invalid archive magic");
}

std::string walk_error(const std::string& root) {
    // Walks the library without resolving anything, so an error here comes from the walk.
    auto result = indexing::index_library(root);
    return result ? "ok" : result.error().text();
}

TEST(Walk, RefusesLinksAndSpecialFiles) {
    {
        vantoria_test::TempDir library;
        touch(library / "a/b.wav");
        // The target is a regular file within the library, and the link is refused all the same.
        ASSERT_EQ(::symlink("b.wav", (library / "a/link.wav").c_str()), 0);
        EXPECT_EQ(walk_error(library.path()),
                  "Symlink in installation directory (" + (library / "a/link.wav") + ")");
    }
    {
        vantoria_test::TempDir library;
        ASSERT_EQ(::mkfifo((library / "pipe").c_str(), 0600), 0);
        EXPECT_EQ(walk_error(library.path()),
                  "Special file in installation (" + (library / "pipe") + ")");
    }
    {
        vantoria_test::TempDir library;
        // The byte FF cannot occur in UTF-8. File names become keys of the index, so such a file
        // stops the walk.
        touch(library / "bad\xFFname.wav");
        EXPECT_EQ(walk_error(library.path()), "Non-Unicode filename");
    }
    {
        // A folder name need not be UTF-8.
        vantoria_test::TempDir library;
        touch(library / "folder\xFF/ok.wav");
        EXPECT_EQ(walk_error(library.path()), "ok");
    }
}

// A folder below the top that holds a NICNT is another library (the user's older copy of this
// one, say): none of its files is a sample of this one, and what it holds is not refused. The
// library's own NICNT at the top, and a folder named like a NICNT, change nothing.
TEST(Walk, LeavesOutALibraryInsideTheLibrary) {
    vantoria_test::TempDir library;
    touch(library / "Cordas.nicnt");
    touch(library / "Samples/arco.wav");
    touch(library / "Antiga/Cordas/Cordas.nicnt");
    touch(library / "Antiga/Cordas/Samples/arco.wav");
    // The ending is in capitals and must still mark the folder as another library.
    touch(library / "Samples/Metais/metais.NICNT");
    touch(library / "Samples/Metais/sopro.wav");
    // A link would normally end the walk with an error. Here it lies in a folder that is left out,
    // so the walk must succeed.
    ASSERT_EQ(::symlink("sopro.wav", (library / "Samples/Metais/link.wav").c_str()), 0);
    std::filesystem::create_directories(library / "Kit/Pasta.nicnt");
    touch(library / "Kit/pad.wav");
    const indexing::Library indexed = MUST(indexing::index_library(library.path()));
    // The older copy has an arco.wav as well. Were it indexed, the name would have two candidates
    // and could become ambiguous.
    EXPECT_EQ(indexed.files.find("arco.wav"),
              std::vector<std::string>{indexed.root + "/Samples/arco.wav"});
    EXPECT_TRUE(indexed.files.find("sopro.wav").empty());
    // Pasta.nicnt is a folder, so Kit is not taken for another library and its sample stays.
    EXPECT_EQ(indexed.files.find("pad.wav").size(), 1u);
    EXPECT_EQ(indexed.files.files(), 3u);  // Cordas.nicnt, arco.wav, pad.wav
}

TEST(Walk, DepthLimit) {
    vantoria_test::TempDir library;
    std::string deep = library.path();
    // Puts the file in the 64th folder below the root, the deepest level that is accepted. The
    // folder e added later is the 65th and makes the walk fail.
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    touch(deep + "/deep.wav");
    const indexing::Library indexed = MUST(indexing::index_library(library.path()));
    EXPECT_EQ(indexed.files.find("deep.wav").size(), 1u);
    touch(deep + "/e/too-deep.wav");
    EXPECT_EQ(walk_error(library.path()), "Directory depth limit");
}

// In a table past its smallest size every name leads to all its files, in the order they were
// added, and a name added to no folder leads nowhere.
TEST(Walk, TheIndexKeepsEveryFileOfANameInOrder) {
    indexing::LibraryIndex index;
    for (int folder = 0; folder < 3; ++folder)
        for (int i = 0; i < 2000; ++i)
            index.add("/lib/F" + std::to_string(folder), "S_" + std::to_string(i) + ".WAV",
                      "s_" + std::to_string(i) + ".wav");
    // Comes after the last add and before the first lookup.
    index.seal();
    EXPECT_EQ(index.files(), 6000u);
    EXPECT_EQ(index.names(), 2000u);
    for (int i : {0, 511, 1999}) {
        const std::string name = "S_" + std::to_string(i) + ".WAV";
        EXPECT_EQ(
            index.find("s_" + std::to_string(i) + ".wav"),
            (std::vector<std::string>{"/lib/F0/" + name, "/lib/F1/" + name, "/lib/F2/" + name}));
    }
    EXPECT_TRUE(index.find("S_0.WAV").empty());  // looked up by the folded name only
    // An index that got no files and was not sealed can still be searched.
    EXPECT_TRUE(indexing::LibraryIndex().find("s_0.wav").empty());
}

TEST(Walk, IndexByFoldedName) {
    vantoria_test::TempDir library;
    touch(library / "A/Kick.WAV");
    touch(library / "B/kick.wav");
    const indexing::Library indexed = MUST(indexing::index_library(library.path() + "//"));
    // Two spellings fold to one name, so there is one key with two files, each keeping its
    // spelling on disk.
    ASSERT_EQ(indexed.files.names(), 1u);
    std::vector<std::string> found = indexed.files.find("kick.wav");
    std::sort(found.begin(), found.end());  // in the order the file system lists them
    EXPECT_EQ(found, (std::vector<std::string>{indexed.root + "/A/Kick.WAV",
                                               indexed.root + "/B/kick.wav"}));
    // The slashes added to the argument are dropped from the root, so paths built on it hold no
    // doubled slash.
    EXPECT_EQ(indexed.root.find("//"), std::string::npos);
}

}  // namespace
