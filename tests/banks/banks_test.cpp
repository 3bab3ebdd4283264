/*
 * Builds NKI instruments in memory and checks how their bank names are read, renamed and refused.
 * banks::inspect yields the names, their byte spans and the offsets of the 64-bit lengths around
 * them. banks::patch swaps the first name and corrects those lengths, and banks::replace does so
 * from a record the caller hands in. Damaged files go through error_of, which turns a result into
 * its error text or "ok" so that a table can compare it.
 */
#include "core/src/banks/banks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/src/binary/binary.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
namespace nki = vantoria_test::formats::nki;
using vantoria_test::formats::put32;

// The default name is a valid one, so an error seen with it comes from the file.
std::string error_of(std::string_view file, std::string_view name = "New Bank") {
    auto result = banks::patch(file, name);
    return result ? "ok" : result.error().text();
}

std::string with_banks(const std::vector<std::string>& names) {
    return nki::instrument("PRESET", false, names);
}

TEST(Banks, InspectFindsTheNamesAndTheirParents) {
    const std::string file = with_banks({"Factory", "Second", "Ünïcode 😀"});
    const banks::Banks found = MUST(banks::inspect(file));
    EXPECT_EQ(found.names, (std::vector<std::string>{"Factory", "Second", "Ünïcode 😀"}));
    ASSERT_EQ(found.spans.size(), 3u);
    // A span is a half-open pair of offsets. It takes in the name's 32-bit count as well as its
    // UTF-16 units, so it is compared with the counted form, and the second span starts where the
    // first ends.
    EXPECT_EQ(file.substr(found.spans[0].first, found.spans[0].second - found.spans[0].first),
              vantoria_test::formats::counted_text("Factory"));
    EXPECT_EQ(found.spans[0].second, found.spans[1].first);
    // Root item, the SoundInfo's item, and its frame.
    EXPECT_EQ(found.parents.size(), 3u);
    EXPECT_EQ(found.parents.front(), 0u);
}

TEST(Banks, PatchChangesOnlyTheFirstNameAndTheEnclosingLengths) {
    const std::string file = with_banks({"Factory", "Second"});
    const banks::Banks before = MUST(banks::inspect(file));
    const std::string out = MUST(banks::patch(file, "Factoryy"));  // one unit longer
    ASSERT_EQ(out.size(), file.size() + 2);
    const banks::Banks after = MUST(banks::inspect(out));
    EXPECT_EQ(after.names, (std::vector<std::string>{"Factoryy", "Second"}));
    // Going from 7 to 8 UTF-16 units adds 2 bytes, and each enclosing length has to grow by the
    // same 2 or it would no longer cover its contents.
    for (uint64_t parent : before.parents) {
        EXPECT_EQ(*binary::u64(out, parent), *binary::u64(file, parent) + 2);
    }
    // Every other byte is where it was (before the name) or shifted by two (after it).
    const auto [start, end] = before.spans[0];
    // The expected bytes are the input with its lengths taken from the output. Each swap puts 8
    // bytes in the place of 8, so the offsets found in the input stay valid for both comparisons
    // below.
    std::string expected = file;
    for (uint64_t parent : before.parents)
        expected.replace(parent, 8, out.substr(parent, 8));
    EXPECT_EQ(out.substr(0, start), expected.substr(0, start));
    EXPECT_EQ(out.substr(end + 2), expected.substr(end));

    EXPECT_EQ(MUST(banks::patch(out, "Factory")), file);  // and back
    // Going from 7 units to 1 drops 6 units of 2 bytes each, hence 12 bytes less.
    const std::string shorter = MUST(banks::patch(file, "F"));
    EXPECT_EQ(shorter.size(), file.size() - 12);
    EXPECT_EQ(MUST(banks::inspect(shorter)).names.front(), "F");
}

TEST(Banks, PatchWithTheSameNameReturnsTheInput) {
    const std::string file = with_banks({"Same"});
    EXPECT_EQ(MUST(banks::patch(file, "Same")), file);
}

TEST(Banks, NameRules) {
    const std::string file = with_banks({"Factory"});
    // 160 characters are still accepted; 161 are among the refused names below.
    const std::string max(160, 'n');
    EXPECT_EQ(MUST(banks::inspect(MUST(banks::patch(file, max)))).names[0], max);
    // A character outside the BMP counts once and is stored as two units.
    const std::string astral = std::string(159, 'a') + "😀";
    const std::string out = MUST(banks::patch(file, astral));
    // 159 letters and one surrogate pair make 161 units against the 7 of "Factory", so the file
    // grows by 2 * 154 = 308 bytes.
    EXPECT_EQ(out.size(), file.size() + 2 * (161 - 7));
    EXPECT_EQ(error_of(file, std::string(159, 'a') + "😀😀"), "Invalid bank name");
    EXPECT_EQ(MUST(banks::inspect(MUST(banks::patch(file, " padded ")))).names[0], " padded ");
    // Spaces at the edges are kept, but a name of nothing else is refused, as are an empty one,
    // control characters and bytes that are not UTF-8. The explicit length 4 keeps the NUL inside
    // its string.
    for (const std::string& bad :
         {std::string(161, 'n'), std::string("   "), std::string(""), std::string("tab\there"),
          std::string("nul\0", 4), std::string("\xFF")}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_of(file, bad), "Invalid bank name");
    }
}

// Bytes of a SoundInfo frame with `count` as its bank count and one name.
std::string soundinfo_with_count(uint32_t count) {
    // The frame ends with the 4-byte count, the 6-byte name and the 4-byte "REST", so the count
    // starts 14 bytes from the end. With a count of 3 the reader runs on into "REST" after the one
    // real name, which gives the "UTF-16 bounds" case.
    std::string frame = nki::soundinfo({"x"});
    const size_t at = frame.size() - 4 - 6 - 4;  // before the name (4 + 2) and "REST"
    frame.replace(at, 4, [&] {
        std::string c;
        put32(c, count);
        return c;
    }());
    return frame;
}

// The root holds no SoundInfo of its own, so what a test finds or misses depends on the children
// passed in.
std::string root_with(const std::vector<nki::Child>& children) {
    return nki::item(nki::frame(20, nki::terminal(), "ROOT"), children);
}

TEST(Banks, Refusals) {
    const std::string ok_holder = nki::item(nki::soundinfo({"a"}));
    std::string header_changed = root_with({{ok_holder, "DSIN"}});
    // The item's 64-bit length fills bytes 0 to 7, so this damages the header behind it and leaves
    // the length intact.
    header_changed[8 + 4] = 'H';
    std::string bad_terminal = nki::terminal();
    bad_terminal[20] = 2;
    std::string long_terminal = nki::frame(1, "", std::string("\x01\0\0\0xx", 6));

    std::vector<nki::Child> many(4097, {nki::item(nki::terminal()), "DSIN"});
    many.push_back({ok_holder, "DSIN"});
    // A valid holder sits at the bottom of the nesting, so depth is what gets the file refused.
    // The nested frames below follow the same idea with a valid SoundInfo.
    std::string deep = ok_holder;
    for (int i = 0; i < 33; ++i)
        deep = nki::item(nki::terminal(), {{deep, "DSIN"}});
    std::string frames = nki::soundinfo({"a"});
    for (int i = 0; i < 33; ++i)
        frames = nki::frame(50, frames, "");

    std::string bad_children_version = root_with({{ok_holder, "DSIN"}});
    {
        // The root's frame starts at offset 8 + 32 = 40 with its own length, which counts from
        // that offset. Adding the two gives the first byte after the frame, where the version of
        // the children stands.
        const size_t frame_end = 8 + 32 + *binary::u64(bad_children_version, 40);
        bad_children_version[frame_end] = 2;
    }

    struct Case {
        const char* name;
        std::string file;
        const char* expected;
    };
    const Case cases[] = {
        {"47 bytes", std::string(47, 'x'), "NKI size limit"},
        {"over 128 MiB", std::string((128u << 20) + 1, 'x'), "NKI size limit"},
        {"no soundinfo", root_with({}), "Missing or ambiguous soundinfo"},
        {"two soundinfos", root_with({{ok_holder, "DSIN"}, {ok_holder, "4KIN"}}),
         "Missing or ambiguous soundinfo"},
        {"soundinfo inside a subtree",
         root_with({{nki::item(nki::stored_subtree(ok_holder)), "DSIN"}}),
         "Missing or ambiguous soundinfo"},
        {"bytes after the root", root_with({{ok_holder, "DSIN"}}) + "!",
         "Missing or ambiguous soundinfo"},
        {"item header", header_changed, "Unsupported item"},
        {"children version", bad_children_version, "Unsupported child version"},
        {"4,097 children", root_with(many), "Child count limit"},
        {"child domain", root_with({{ok_holder, "XXXX"}}), "Invalid child"},
        {"items 33 deep", root_with({{deep, "DSIN"}}), "Item nesting limit"},
        {"frames 33 deep", root_with({{nki::item(frames), "DSIN"}}), "Data nesting limit"},
        {"frame domain",
         root_with({{nki::item(nki::frame(5, nki::terminal(), "", "ABCD")), "DSIN"}}),
         "Unsupported data header"},
        {"frame version",
         root_with({{nki::item(nki::frame(5, nki::terminal(), "", "DSIN", 2)), "DSIN"}}),
         "Unsupported data header"},
        {"terminal payload", root_with({{nki::item(bad_terminal), "DSIN"}}),
         "Unsupported terminal"},
        {"terminal length", root_with({{nki::item(long_terminal), "DSIN"}}),
         "Unsupported terminal"},
        {"bank count 0", root_with({{nki::item(soundinfo_with_count(0)), "DSIN"}}),
         "Invalid bank count"},
        {"bank count 65", root_with({{nki::item(soundinfo_with_count(65)), "DSIN"}}),
         "Invalid bank count"},
        {"soundinfo layout",
         root_with({{nki::item(nki::frame(108, nki::terminal(), std::string(16, '\0'))), "DSIN"}}),
         "Unknown soundinfo layout"},
        {"names past the frame", root_with({{nki::item(soundinfo_with_count(3)), "DSIN"}}),
         "UTF-16 bounds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.file), c.expected);
    }
    // 64 banks are read.
    EXPECT_EQ(MUST(banks::inspect(root_with(
                       {{nki::item(nki::soundinfo(std::vector<std::string>(64, "b"))), "DSIN"}})))
                  .names.size(),
              64u);
    // A 4KIN SoundInfo is not one.
    EXPECT_EQ(error_of(root_with({{nki::item(nki::soundinfo({"a"}, "4KIN")), "DSIN"}})),
              "Missing or ambiguous soundinfo");
}

TEST(Banks, ReplaceChecksItsRecord) {
    const std::string file = with_banks({"Factory"});
    banks::Banks record = MUST(banks::inspect(file));
    banks::Banks after_name = record;
    // The start of the name cannot be the place of a length that encloses it, so a record listing
    // it as a parent has to be refused before anything is rewritten.
    after_name.parents.push_back(record.spans[0].first);
    EXPECT_EQ(banks::replace(file, after_name, "x").error().text(), "Invalid parent span");
    banks::Banks tiny = record;
    tiny.parents = {record.spans[0].first - 8};  // 8 bytes that hold a small number
    std::string small = file;
    // Going from "Factory" to an empty name takes away 14 bytes, more than the 9 stored here, so
    // the adjusted length would fall below zero.
    binary::store_u64(small, tiny.parents[0], 9);
    EXPECT_EQ(banks::replace(small, tiny, "").error().text(), "Invalid adjusted size");
    // This is the largest signed 64-bit value. The new name has 16 units against 7, and adding
    // those 18 bytes would go past it.
    binary::store_u64(small, tiny.parents[0], 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(banks::replace(small, tiny, "much longer name").error().text(), "Size overflow");
}

}  // namespace
