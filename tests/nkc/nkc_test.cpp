/*
 * Checks the NKC builder byte for byte on archives that are made in memory. Writers from the test
 * support lay out a flat monolith or a directory tree, flat() or tree() runs the matching builder,
 * and decode() turns the output back into entries to compare. Tables of damaged archives pin the
 * exact error text of each refusal. The size bound is tested with a file that generates its bytes
 * as they are read, and further tests cover how often the checkpoint is called and reading through
 * a file descriptor.
 */
#include "core/src/nkc/nkc.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/binary/binary.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/pipeline/control.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
namespace fx = vantoria_test::formats;

// Positions of kind 2 records are stored XORed with this value, whereas the tree tests store those
// of kinds 1 and 4 plain.
constexpr uint32_t key = 0x6D1B7A1E;
// 128 MiB, the bound that SizeBound reaches exactly and then passes.
constexpr uint64_t limit = 134217728;

const nkc::Checkpoint no_checks = [] { return Result<void>{}; };

// One entry of the output. On disk it is six 32-bit fields, these five and the name's length in
// UTF-16 units, followed by the name, so it takes 24 bytes plus 2 per unit.
struct Entry {
    uint32_t position, size, kind, has_children, children;
    std::string name;  // UTF-8
    bool operator==(const Entry&) const = default;
};

// GoogleTest prints entries through this operator when a comparison fails. It finds it by argument
// lookup, so the operator has to stay in the namespace of Entry.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{" << e.position << "," << e.size << "," << e.kind << "," << e.has_children
               << "," << e.children << ",\"" << e.name << "\"}";
}

struct Decoded {
    std::string head;  // the 40-byte header
    std::vector<Entry> entries;
};

// Reads an NKC back, checking that the entries fill the file exactly.
Decoded decode(const std::string& nkc) {
    Decoded out{nkc.substr(0, 40), {}};
    binary::Cursor cursor(nkc, 40);
    while (!cursor.at_end()) {
        // A braced initializer evaluates its items from left to right, so the five reads match the
        // order of the fields. Function arguments would give no such guarantee.
        Entry e{MUST(cursor.u32()), MUST(cursor.u32()), MUST(cursor.u32()),
                MUST(cursor.u32()), MUST(cursor.u32()), {}};
        const uint32_t units = MUST(cursor.u32());
        // The count is in units of two bytes and is widened before doubling, so a damaged length
        // cannot wrap round to a small one.
        e.name = *encoding::utf16le_to_utf8(MUST(cursor.bytes(2 * uint64_t{units})));
        out.entries.push_back(e);
    }
    return out;
}

// Builds the expected header: 4 + 2 + 20 + 6 + 4 + 4 = 40 bytes. For a tree, count is the number
// of records in the root alone, not of all entries.
std::string header(bool tree, uint32_t count) {
    std::string out;
    fx::put32(out, 0x3FE1107A);
    fx::put16(out, 0x0110);
    out += std::string(20, '\0');
    // The explicit length of 6 is needed because the literals contain zero bytes, at which a plain
    // conversion would stop.
    out += tree ? std::string("\0\0\1\0\0\0", 6) : std::string("\x12\0\0\0\0\0", 6);
    fx::put32(out, count);
    fx::put32(out, 0);
    return out;
}

Result<std::string> flat(const std::string& bytes, const nkc::Checkpoint& check = no_checks) {
    archive::MemoryFile file(bytes);
    return nkc::build(file, check);
}

Result<std::string> tree(const std::string& bytes, const nkc::Checkpoint& check = no_checks) {
    archive::MemoryFile file(bytes);
    return nkc::build_nkr(file, check);
}

// Success becomes "ok", so a damaged archive that is accepted shows up as a plain text mismatch in
// the refusal tables.
std::string outcome(const Result<std::string>& result) {
    return result ? "ok" : result.error().text();
}

// A monolith laid out by hand: the records (name, stored position) then `body`.
std::string monolith(const std::vector<std::pair<std::string, uint32_t>>& records,
                     const std::string& body) {
    fx::FlatArchive archive;
    for (const auto& [name, position] : records)
        archive.raw({fx::utf16(name), position ^ key, 2, std::nullopt});
    return archive.bytes() + body;
}

// Overwrites 4 bytes at `offset`.
std::string patched32(std::string bytes, size_t offset, uint32_t value) {
    std::string raw;
    fx::put32(raw, value);
    return bytes.replace(offset, 4, raw);
}

TEST(Nkc, SmallestMonolith) {
    const std::string archive = fx::FlatArchive().file("a.ncw", "z").bytes();
    const std::string nkc = MUST(flat(archive));
    // A record is an 8-byte head plus the name, here 5 units of 2 bytes, or 18 bytes. The payload
    // therefore starts at 22 + 18 = 40.
    const uint32_t record = 8 + 10;
    std::string expected = header(false, 1);
    for (uint32_t field : {22 + record, 1u, 2u, 0u, 0u, 5u})
        fx::put32(expected, field);
    expected += fx::utf16("a.ncw");
    EXPECT_EQ(nkc, expected);
    EXPECT_EQ(nkc.size(), 40u + 24 + 2 * 5);
    EXPECT_EQ(MUST(flat(archive)), nkc);  // the same bytes every time
}

TEST(Nkc, MonolithEntriesFollowTheRecords) {
    const std::string archive = fx::FlatArchive()
                                    .file("Samples\\one.ncw", "abc")
                                    .file(std::string("two\0\0", 5), "defgh")
                                    .file("three/x.ncw", std::string(1000, 'q'))
                                    .bytes();
    const Decoded nkc = decode(MUST(flat(archive)));
    // The name "two" is stored with two padding units. They make its record 18 bytes long, yet the
    // output name has only 3 units.
    EXPECT_EQ(nkc.head, header(false, 3));
    // Record sizes: 8 + 2 × units as stored (the padding counts for the layout only).
    const uint32_t first = 22 + (8 + 30) + (8 + 10) + (8 + 22);
    // A payload is wrapped in a 31-byte NCW head, so "abc" takes 34 bytes and "defgh" 36. With the
    // first at 22 + 38 + 18 + 30 = 108, the others start at 142 and 178. The size field counts the
    // content without the head, and both kinds of slash stay in the name.
    EXPECT_EQ(nkc.entries, (std::vector<Entry>{
                               {first, 3, 2, 0, 0, "Samples\\one.ncw"},
                               {first + 34, 5, 2, 0, 0, "two"},
                               {first + 34 + 36, 1000, 2, 0, 0, "three/x.ncw"},
                           }));
}

// Payloads must fill the file without a gap, in record order. The first has to start where the
// directory ends, and each has to reach exactly to the next one or to the end of the file. With
// two one-letter names the directory ends at 22 + 2 × 10 = 42, and a 1-byte payload takes 32
// bytes. The second must then start at 74, so 75 is refused.
TEST(Nkc, MonolithRefusals) {
    const std::string one = fx::FlatArchive().file("a", "z").bytes();
    const uint32_t at = 22 + 10;  // where the single payload begins
    const std::string wrapped = fx::ncw("z");
    // A high surrogate with no low one after it is not valid UTF-16 and has no UTF-8 form.
    std::string lone_surrogate;
    fx::put16(lone_surrogate, 0xD800);
    // Each case should break one rule, since the error text depends on which check fails first.
    // The cut lengths sit just below a boundary: 21 of the 22 header bytes, or 30 of the 31 bytes
    // of an NCW head. The count of 2000001 is refused as a format error although the file holds
    // one record, so it is checked before the records are read.
    struct Case {
        const char* what;
        std::string archive;
        std::string expected;
    } cases[] = {
        {"no records", fx::FlatArchive().bytes(), "Unsupported NKX cache format"},
        {"wrong magic", fx::FlatArchive().file("a").magic(1).bytes(),
         "Unsupported NKX cache format"},
        {"tree version", fx::FlatArchive().file("a").version(0x0111).bytes(),
         "Unsupported NKX cache format"},
        {"too many records", patched32(one, 14, 2000001), "Unsupported NKX cache format"},
        {"shorter than a header", one.substr(0, 21), "failed to fill whole buffer"},
        {"kind 4",
         fx::FlatArchive().raw({fx::utf16("a"), at ^ key, 4, std::nullopt}).bytes() + wrapped,
         "Unsupported NKX cache entry"},
        {"odd record size", fx::FlatArchive().raw({fx::utf16("ab"), 0, 2, uint16_t{11}}).bytes(),
         "Unsupported NKX cache entry"},
        {"record size 8", fx::FlatArchive().raw({"", 0, 2, uint16_t{8}}).bytes(),
         "Unsupported NKX cache entry"},
        {"unpaired surrogate", fx::FlatArchive().raw({lone_surrogate, 0, 2, std::nullopt}).bytes(),
         "Invalid NKX name"},
        {"only U+0000", fx::FlatArchive().file(std::string("\0\0", 2)).bytes(), "Empty NKX name"},
        {"record cut short", one.substr(0, 30), "failed to fill whole buffer"},
        {"gap before the first payload", monolith({{"a", at + 1}}, std::string(1, '\0') + wrapped),
         "Invalid NKX sample offset"},
        {"gap between payloads",
         monolith({{"a", 42}, {"b", 42 + 32 + 1}}, wrapped + std::string(1, '\0') + wrapped),
         "Invalid NCW size"},
        {"payloads swapped", monolith({{"a", 42 + 33}, {"b", 42}}, fx::ncw("zz") + wrapped),
         "Invalid NKX sample offset"},
        {"byte after the last payload", one + "!", "Invalid NCW size"},
        {"payload cut short", one.substr(0, one.size() - 1), "Invalid NCW size"},
        {"head cut short", one.substr(0, at + 30), "failed to fill whole buffer"},
        {"empty payload", monolith({{"a", at}}, fx::ncw("")), "Invalid NCW size"},
        {"NCW 0x0111", fx::FlatArchive().file("a", "z", 0x0111).bytes(), "Unsupported NCW wrapper"},
        {"NCW magic", patched32(one, at, 0x16CCF80B), "Unsupported NCW wrapper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(flat(c.archive)), c.expected);
    }
}

TEST(Nkc, ResourceTreeInPreOrder) {
    // "Pictures/plain" is added after "Empty" but must come out among the children of Pictures: a
    // folder's entry is followed by everything below it before the next sibling.
    fx::TreeArchive archive;
    archive.file("top.ncw", "abc", 2, 0x0110)
        .file("Pictures/a.png", "12345")
        .file("Pictures/Deep/b.png", "x")
        .folder("Empty")
        .file("Pictures/plain", "pp", 4)
        .file("last\\name", "zz");
    const std::string bytes = archive.bytes();
    const auto dirs = archive.directory_positions();
    const Decoded nkc = decode(MUST(tree(bytes)));
    // The count is 4, for top.ncw, Pictures, Empty and last\name, although eight entries follow.
    EXPECT_EQ(nkc.head, header(true, 4));

    // Payloads follow the directories in the order the builder writes them (pre-order).
    auto position_of = [&](const std::string& payload) {
        const size_t at =
            bytes.find(fx::ncw(payload).substr(19, 4) + std::string(8, '\x44') + payload);
        return static_cast<uint32_t>(at - 19);
    };
    // Here the search starts at the filler, 19 + 4 = 23 bytes into the head. A kind 4 entry keeps
    // this position but has size 0.
    const uint32_t plain = static_cast<uint32_t>(bytes.find(std::string(8, '\x44') + "pp") - 23);
    const auto dir = [&](const char* path) { return static_cast<uint32_t>(dirs.at(path)); };
    // A folder's entry holds the position of its directory, size 0, kind 1, a flag for having
    // children and their number. Only direct children count: Pictures has 3, although b.png lies
    // below it too.
    EXPECT_EQ(nkc.entries, (std::vector<Entry>{
                               {position_of("abc"), 3, 2, 0, 0, "top.ncw"},
                               {dir("Pictures"), 0, 1, 1, 3, "Pictures"},
                               {position_of("12345"), 5, 2, 0, 0, "a.png"},
                               {dir("Pictures/Deep"), 0, 1, 1, 1, "Deep"},
                               {position_of("x"), 1, 2, 0, 0, "b.png"},
                               {plain, 0, 4, 0, 0, "plain"},
                               {dir("Empty"), 0, 1, 0, 0, "Empty"},
                               {position_of("zz"), 2, 2, 0, 0, "last\\name"},
                           }));
    EXPECT_EQ(MUST(tree(bytes)), MUST(tree(bytes)));
}

TEST(Nkc, ResourceTreeAcceptedForms) {
    // Directory version 0x0110 and NCW heads of both versions.
    const std::string old = fx::TreeArchive()
                                .version(0x0110)
                                .file("a", "1", 2, 0x0110)
                                .file("d/b", "2", 2, 0x0111)
                                .bytes();
    // The three entries are "a", the folder "d" and "b" inside it.
    EXPECT_EQ(decode(MUST(tree(old))).entries.size(), 3u);
    // An empty root gives the bare header.
    EXPECT_EQ(MUST(tree(fx::TreeArchive().bytes())), header(true, 0));
    // Padding after a name is dropped, the length counting what is left.
    const Decoded padded =
        decode(MUST(tree(fx::TreeArchive().file(std::string("n\0\0", 3)).bytes())));
    EXPECT_EQ(padded.entries.at(0).name, "n");
}

// A second record in the root that points at the subdirectory already walked.
std::string walked_twice() {
    auto make = [](uint32_t value) {
        fx::TreeArchive archive;
        archive.folder("sub").raw("", {fx::utf16("again"), value, 1, std::nullopt});
        return archive;
    };
    return make(static_cast<uint32_t>(make(0).directory_positions().at("sub"))).bytes();
}

// Makes `depth` nested folders with one file in the innermost: chain(2) holds d0/d1/deep.ncw and
// gives three entries.
fx::TreeArchive chain(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i)
        path += "d" + std::to_string(i) + "/";
    return std::move(fx::TreeArchive().file(path + "deep.ncw"));
}

TEST(Nkc, ResourceTreeRefusals) {
    std::string lone_surrogate;
    fx::put16(lone_surrogate, 0xDC00);
    const std::string one = fx::TreeArchive().file("a", "z").bytes();
    // The only record has a one-letter name and takes 10 bytes, so its payload starts at 32.
    const uint32_t payload = 22 + 10;
    fx::TreeArchive with_child;
    with_child.folder("sub").file("sub/x");
    // Cases that damage the child directory need its position: sub + 4 is its version field, and
    // cutting at sub + 21 leaves it one byte short of a header.
    const uint32_t sub = static_cast<uint32_t>(with_child.directory_positions().at("sub"));
    const std::string child = with_child.bytes();
    // Where the cases use position 32 with a one-letter name and no payload, the file is exactly
    // 22 + 10 = 32 bytes long, so 32 is the first position past its end. Position 0 is the root
    // itself. That case and walked_twice() show that no directory may be entered a second time,
    // which also rules out endless loops.
    struct Case {
        const char* what;
        std::string archive;
        std::string expected;
    } cases[] = {
        {"shorter than a header", one.substr(0, 10), "failed to fill whole buffer"},
        {"root magic", patched32(one, 0, 1), "Unsupported NKR directory"},
        {"root version", fx::TreeArchive().version(0x0112).file("a").bytes(),
         "Unsupported NKR directory"},
        {"too many records", patched32(one, 14, 100001), "Unsupported NKR directory"},
        {"kind 3", fx::TreeArchive().raw("", {fx::utf16("a"), 0, 3, std::nullopt}).bytes(),
         "Unsupported NKR entry"},
        {"record size 65535",
         fx::TreeArchive().raw("", {fx::utf16("a"), 0, 2, uint16_t{65535}}).bytes(),
         "Unsupported NKR entry"},
        {"unpaired surrogate",
         fx::TreeArchive().raw("", {lone_surrogate, 0, 2, std::nullopt}).bytes(),
         "Invalid NKR name"},
        {"only U+0000", fx::TreeArchive().file(std::string("\0", 1)).bytes(), "Empty NKR name"},
        {"file past the end",
         fx::TreeArchive().raw("", {fx::utf16("a"), 1000 ^ key, 2, std::nullopt}).bytes(),
         "Invalid NKR payload"},
        {"kind 4 past the end",
         fx::TreeArchive().raw("", {fx::utf16("a"), 32, 4, std::nullopt}).bytes(),
         "Invalid NKR payload"},
        {"folder past the end",
         fx::TreeArchive().raw("", {fx::utf16("a"), 32, 1, std::nullopt}).bytes(),
         "Invalid NKR payload"},
        {"NCW magic", patched32(one, payload, 7), "Unsupported NKR NCW"},
        {"NCW version", fx::TreeArchive().file("a", "z", 2, 0x0112).bytes(), "Unsupported NKR NCW"},
        {"NCW size 0", fx::TreeArchive().file("a", "").bytes(), "Invalid NKR NCW size"},
        {"NCW past the end", one.substr(0, one.size() - 1), "Invalid NKR NCW size"},
        {"child header cut short", child.substr(0, sub + 21), "Truncated NKR directory"},
        {"child magic", patched32(child, sub, 9), "Invalid NKR child"},
        {"child version", child.substr(0, sub + 4) + "\x12\x01" + child.substr(sub + 6),
         "Unsupported NKR directory"},
        {"child is the root",
         fx::TreeArchive().raw("", {fx::utf16("up"), 0, 1, std::nullopt}).bytes(),
         "Invalid NKR directory"},
        {"child walked before", walked_twice(), "Invalid NKR directory"},
        {"depth 33", chain(33).bytes(), "Invalid NKR directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(outcome(tree(c.archive)), c.expected);
    }
    // The other side of the depth limit: 32 nested folders are accepted and yield 32 + 1 entries,
    // while the table refuses 33.
    EXPECT_EQ(decode(MUST(tree(chain(32).bytes()))).entries.size(), 33u);
}

// An archive of `count` records made on the fly as it is read: every name of `units` UTF-16
// units but the last, of `last_units`, and one 1-byte payload per record behind the directory.
// It spares the size-bound tests a 128 MiB archive in memory.
class RepeatedRecords final : public archive::File {
  public:
    // Record sizes are kept in 16 bits, so a name may have at most 32763 units: 8 + 2 × 32763 =
    // 65534.
    RepeatedRecords(uint16_t version, uint32_t count, uint32_t units, uint32_t last_units)
        : version_(version), count_(count), size_(8 + 2 * units), last_size_(8 + 2 * last_units) {
        directory_end_ = 22 + uint64_t{size_} * (count - 1) + last_size_;
    }
    // Each payload takes 32 bytes, the 31-byte NCW head and one byte of content.
    Result<uint64_t> length() override { return directory_end_ + uint64_t{32} * count_; }
    Result<void> seek(uint64_t position) override {
        position_ = position;
        return {};
    }
    // May return fewer bytes than asked for, because fill() stops at the end of a part, so a
    // caller has to read on until it has enough. Zero means the end of the file or an empty
    // request.
    Result<size_t> read_some(char* into, size_t size) override {
        const uint64_t end = *length();
        if (position_ >= end || size == 0) return size_t{0};
        const size_t done = fill(into, std::min<uint64_t>(size, end - position_));
        position_ += done;
        return done;
    }

  private:
    // Up to `size` bytes from the position, ending at the end of the part of the file it is in.
    size_t fill(char* into, size_t size) const {
        const uint64_t p = position_;
        if (p < 22) return copy(into, header_, p, size);
        // All payloads are identical, so the offset modulo 32 is enough to find the byte.
        if (p >= directory_end_) return copy(into, ncw_, (p - directory_end_) % 32, size);
        // Dividing by the common record size finds the record. The bound keeps the index on the
        // last record, whose size may differ.
        const uint64_t index = std::min<uint64_t>((p - 22) / size_, count_ - 1);
        const uint64_t offset = p - 22 - uint64_t{size_} * index;
        const uint16_t record_size = index == count_ - 1 ? last_size_ : size_;
        // The record head is 2 bytes of size, 4 of XORed position and 2 of kind. Payload number
        // `index` starts 32 × index bytes after the directory.
        if (offset < 8) {
            std::string head;
            fx::put16(head, record_size);
            fx::put32(head, static_cast<uint32_t>(directory_end_ + 32 * index) ^ key);
            fx::put16(head, 2);
            return copy(into, head, offset, size);
        }
        const size_t run = std::min<uint64_t>(size, record_size - offset);
        // Names start at the even offset 8, so an 'n' at even offsets and a zero at odd ones spell
        // UTF-16LE "n" units. Using the offset within the record keeps the pattern right when a
        // read starts in the middle of a unit.
        for (size_t i = 0; i < run; ++i)
            into[i] = (offset + i) % 2 == 0 ? 'n' : '\0';
        return run;
    }
    static size_t copy(char* into, const std::string& part, uint64_t offset, size_t size) {
        const size_t run = std::min<uint64_t>(size, part.size() - offset);
        std::memcpy(into, part.data() + offset, run);
        return run;
    }

    uint16_t version_;
    uint32_t count_;
    uint16_t size_, last_size_;
    uint64_t directory_end_ = 0;
    uint64_t position_ = 0;
    // The initializer reads version_ and count_, and members are initialized in the order of their
    // declaration, so it must stay below both.
    std::string header_ = [this] {
        std::string out;
        fx::put32(out, 0x5E70AC54);
        fx::put16(out, version_);
        out += std::string(8, '\0');
        fx::put32(out, count_);
        out += std::string(4, '\0');
        return out;
    }();
    std::string ncw_ = fx::ncw("x");
};

// The flat bound applies to the entries alone: 2047 × 65,550 = 134,180,850 bytes leave 36,878 for
// the last entry, which is 24 bytes of fields and 18,427 units.
TEST(Nkc, SizeBound) {
    // 2047 entries of 24 + 65,526 bytes and one more that reaches the bound exactly.
    RepeatedRecords flat_exact(0x0110, 2048, 32763, (36878 - 24) / 2);
    // One more unit adds two bytes and must be refused.
    RepeatedRecords flat_over(0x0110, 2048, 32763, (36878 - 24) / 2 + 1);
    EXPECT_EQ(MUST(nkc::build(flat_exact, no_checks)).size(), limit + 40);
    EXPECT_EQ(outcome(nkc::build(flat_over, no_checks)), "NKC size limit");
    // The tree bound counts the 40-byte header as well.
    RepeatedRecords tree_exact(0x0111, 2048, 32763, (36838 - 24) / 2);
    RepeatedRecords tree_over(0x0111, 2048, 32763, (36838 - 24) / 2 + 1);
    EXPECT_EQ(MUST(nkc::build_nkr(tree_exact, no_checks)).size(), limit);
    EXPECT_EQ(outcome(nkc::build_nkr(tree_over, no_checks)), "NKC size limit");
}

TEST(Nkc, CheckpointBeforeEveryRecordAndEntry) {
    int calls = 0;
    const nkc::Checkpoint count = [&] {
        ++calls;
        return Result<void>{};
    };
    MUST(flat(fx::FlatArchive().file("a").file("b").file("c").bytes(), count));
    // Three records give six calls, one for each record and one for each entry.
    EXPECT_EQ(calls, 6);
    calls = 0;
    // Three directories, five records.
    MUST(tree(fx::TreeArchive().file("a").file("d/b").file("d/e/c").bytes(), count));
    // The directories are the root, d and d/e, and the records are a, d, b, e and c. That makes 3
    // + 10 = 13 calls.
    EXPECT_EQ(calls, 3 + 2 * 5);

    const auto control = std::make_shared<pipeline::Control>();
    // Two records make four calls, so cancelling at the third stops the build before it is
    // finished.
    int left = 3;
    const nkc::Checkpoint cancel_later = [&] {
        if (--left == 0) control->cancel();
        return control->checkpoint();
    };
    EXPECT_EQ(outcome(flat(fx::FlatArchive().file("a").file("b").bytes(), cancel_later)),
              "Installation cancelled");
    left = 2;
    // A checkpoint's own error has to come out unchanged, whatever its text.
    EXPECT_EQ(outcome(tree(fx::TreeArchive().file("d/b").bytes(),
                           [&] { return --left == 0 ? fail("stop here") : Result<void>{}; })),
              "stop here");
}

TEST(Nkc, ReadsAnOpenFile) {
    vantoria_test::TempDir dir;
    const std::string monolith_bytes = fx::FlatArchive().file("a", "1234").file("b", "5").bytes();
    const std::string resource_bytes = fx::TreeArchive().file("x/y", "123").bytes();
    vantoria_test::write_file(dir / "m.nkx", monolith_bytes);
    vantoria_test::write_file(dir / "r.nkr", resource_bytes);
    auto open = [&](const char* name) {
        return archive::DescriptorFile(
            UniqueFd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC)));
    };
    auto m = open("m.nkx");
    auto r = open("r.nkr");
    // The file on disk must give the same output as the same bytes in memory.
    EXPECT_EQ(MUST(nkc::build(m, no_checks)), MUST(flat(monolith_bytes)));
    EXPECT_EQ(MUST(nkc::build_nkr(r, no_checks)), MUST(tree(resource_bytes)));

    archive::MemoryFile short_file(std::string_view("abc"));
    // The second read goes on from where the first stopped and finds only "c". It has to fail and
    // not return a shorter string.
    EXPECT_EQ(MUST(nkc::read(short_file, 2)), "ab");
    EXPECT_EQ(nkc::read(short_file, 2).error().text(), "failed to fill whole buffer");
}

}  // namespace
