/*
 * Checks the bounded little-endian reads and writes on which binary formats are built. Offsets and
 * lengths are 64-bit and may come from damaged input, so the tables keep two failures apart: a sum
 * that wraps past 2^64 is "Offset overflow", while one that merely leaves the view is "Truncated
 * input". Blocks and counted UTF-16 texts are read from hand-made bytes, and the writers are
 * checked by reading their output back through a Cursor.
 */
#include "core/src/binary/binary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
using vantoria_test::formats::put32;
using vantoria_test::formats::put64;

// Adding even a small length to this offset wraps round to a low number, which a plain comparison
// with the view's size would let through.
constexpr uint64_t max_offset = std::numeric_limits<uint64_t>::max();

// The error text of a result, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : result.error().text();
}

TEST(Binary, NumbersAreLittleEndianAndBounded) {
    // The length is given explicitly, as in the other byte strings here, because a literal with
    // NUL bytes would otherwise be cut at the first one.
    const std::string view("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9);
    EXPECT_EQ(*binary::u16(view, 0), 0x0201);
    EXPECT_EQ(*binary::u16(view, 7), 0x0908);  // length - 2
    // Bytes 1 to 4 are 02 03 04 05, and the lowest address holds the lowest digits. The odd offset
    // also shows that reads need no alignment.
    EXPECT_EQ(*binary::u32(view, 1), 0x05040302u);
    EXPECT_EQ(*binary::u64(view, 1), 0x0908070605040302ull);
    EXPECT_EQ(*binary::u8(view, 8), 9);

    struct Case {
        const char* name;
        // The widest type is used so that reads of the narrower widths convert to it and share one
        // table.
        Result<uint64_t> result;
        const char* expected;
    };
    const Case cases[] = {
        {"u16 at length - 1", binary::u16(view, 8), "Truncated input"},
        {"u16 at 2^64 - 1", binary::u16(view, max_offset), "Offset overflow"},
        {"u32 at length - 3", binary::u32(view, 6), "Truncated input"},
        {"u32 at 2^64 - 3", binary::u32(view, max_offset - 2), "Offset overflow"},
        {"u64 at 2", binary::u64(view, 2), "Truncated input"},
        {"u8 at length", binary::u8(view, 9), "Truncated input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.result), c.expected);
    }
}

TEST(Binary, BytesAreViewsIntoTheInput) {
    const std::string view = "abcdef";
    const auto middle = MUST(binary::bytes(view, 2, 3));
    EXPECT_EQ(middle, "cde");
    // The result points into the input instead of copying it, so the input has to outlive it.
    EXPECT_EQ(middle.data(), view.data() + 2);
    // An empty range may start exactly at the end, here offset 6 of 6, but not one byte further
    // on, as offset 7 shows below.
    EXPECT_EQ(MUST(binary::bytes(view, 6, 0)), "");
    EXPECT_EQ(outcome(binary::bytes(view, 4, 3)), "Truncated input");
    EXPECT_EQ(outcome(binary::bytes(view, 7, 0)), "Truncated input");
    // 2 + (2^64 - 2) is 2^64, which wraps to 0 and would look like a range inside the view.
    EXPECT_EQ(outcome(binary::bytes(view, 2, max_offset - 1)), "Offset overflow");
}

// The length is written as given and not worked out from the body, so that a test can store a
// wrong one.
std::string block_of(uint64_t length, std::string_view body) {
    std::string out;
    put64(out, length);
    return out + std::string(body);
}

TEST(Binary, Blocks) {
    // A block's length counts its own 8 bytes, so 8 is the smallest valid value and means an empty
    // body; 0 and 7 are refused below.
    const std::string empty = block_of(8, "");
    const auto read = MUST(binary::block(empty, 0));
    EXPECT_EQ(read.body, "");
    EXPECT_EQ(read.next, 8u);

    const std::string two = "xx" + block_of(11, "abc") + "tail";
    const auto second = MUST(binary::block(two, 2));
    EXPECT_EQ(second.body, "abc");
    // The block starts at offset 2 and is 8 + 3 = 11 bytes long, so the next one starts at 13,
    // before "tail".
    EXPECT_EQ(second.next, 13u);

    struct Case {
        const char* name;
        std::string view;
        uint64_t offset;
        const char* expected;
    };
    const Case cases[] = {
        {"length 0", block_of(0, std::string(100, 'a')), 0, "Invalid block size"},
        {"length 7", block_of(7, std::string(100, 'a')), 0, "Invalid block size"},
        {"past the view", block_of(20, "short"), 0, "Truncated input"},
        {"wrapping length", "ab" + block_of(max_offset, "x"), 2, "Offset overflow"},
        {"length field cut", std::string("\x08\x00\x00", 3), 0, "Truncated input"},
        {"offset near 2^64", empty, max_offset - 3, "Offset overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(binary::block(c.view, c.offset)), c.expected);
    }
}

TEST(Binary, WrapReproducesABlock) {
    EXPECT_EQ(binary::wrap(""), std::string("\x08\x00\x00\x00\x00\x00\x00\x00", 8));
    const std::string original = block_of(13, "hello");
    // Wrapping a body that was just read has to give back the same bytes, length field included: 8
    // + 5 = 13.
    EXPECT_EQ(binary::wrap(MUST(binary::block(original, 0)).body), original);
}

// The count need not match the units that follow, so that a test can promise more text than there
// is.
std::string counted(uint32_t count, std::initializer_list<uint16_t> units) {
    std::string out;
    put32(out, count);
    for (uint16_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

TEST(Binary, CountedTexts) {
    const std::string text = counted(3, {'a', 0, 0xE9});
    const auto read = MUST(binary::utf16(text, 0, text.size()));
    EXPECT_EQ(read.text, std::string("a\0\xC3\xA9", 4));  // U+0000 stays
    // Four bytes of count and three units of two bytes end at offset 10. In UTF-8 the text takes
    // four bytes, since U+00E9 needs two.
    EXPECT_EQ(read.next, 10u);

    const std::string empty = counted(0, {});
    EXPECT_EQ(MUST(binary::utf16(empty, 0, 4)).next, 4u);

    // The pair joins into one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is four
    // bytes in UTF-8.
    const std::string pair = counted(2, {0xD83D, 0xDE00});
    EXPECT_EQ(MUST(binary::utf16(pair, 0, pair.size())).text, "\xF0\x9F\x98\x80");

    std::string longest;
    put32(longest, 32768);
    // Two 'a' bytes form the unit 0x6161, a character of three UTF-8 bytes, hence the factor 3.
    // 32,768 is the highest count accepted; one more is refused below.
    longest += std::string(2 * 32768, 'a');
    EXPECT_EQ(MUST(binary::utf16(longest, 0, longest.size())).text.size(), 32768u * 3);

    std::string too_long;
    put32(too_long, 32769);
    too_long += std::string(2 * 32769, 'a');

    struct Case {
        const char* name;
        std::string view;
        uint64_t offset;
        // The end that the text must not pass, apart from the end of the view. A text that passes
        // both reports the limit: 9 units need 22 bytes where limit and view are 6. One that
        // passes the view alone is truncated.
        uint64_t limit;
        const char* expected;
    };
    const Case cases[] = {
        {"32,769 units", too_long, 0, too_long.size(), "UTF-16 bounds"},
        {"past limit inside view", text, 0, 9, "UTF-16 bounds"},
        {"past limit and view", counted(9, {'a'}), 0, 6, "UTF-16 bounds"},
        {"inside limit past view", counted(2, {'a'}), 0, 100, "Truncated input"},
        {"count cut", std::string("\x01\x00", 2), 0, 100, "Truncated input"},
        {"count at 2^64 - 2", text, max_offset - 1, max_offset, "Offset overflow"},
        {"lone high surrogate", counted(1, {0xD800}), 0, 6, "Invalid UTF-16"},
        {"high then letter", counted(2, {0xD800, 'a'}), 0, 8, "Invalid UTF-16"},
        {"lone low surrogate", counted(2, {'a', 0xDC00}), 0, 8, "Invalid UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(binary::utf16(c.view, c.offset, c.limit)), c.expected);
    }
}

TEST(Binary, WritersAndCursor) {
    std::string out;
    binary::put_u16(out, 0x0102);
    binary::put_u32(out, 0x03040506);
    binary::put_u64(out, 0x0708090A0B0C0D0Eull);
    binary::put_utf16(out, "a\xF0\x9F\x98\x80");
    // The numbers take 2 + 4 + 8 = 14 bytes with no padding or type marks between them, so a
    // reader has to ask for the same widths in the same order.
    EXPECT_EQ(out.substr(0, 14),
              std::string("\x02\x01\x06\x05\x04\x03\x0E\x0D\x0C\x0B\x0A\x09\x08\x07", 14));

    binary::Cursor in(out);
    EXPECT_EQ(MUST(in.u16()), 0x0102);
    EXPECT_EQ(MUST(in.u32()), 0x03040506u);
    EXPECT_EQ(MUST(in.u64()), 0x0708090A0B0C0D0Eull);
    EXPECT_EQ(MUST(in.utf16()), "a\xF0\x9F\x98\x80");
    EXPECT_TRUE(in.at_end());
    // A failed read leaves the position where it was.
    EXPECT_EQ(outcome(in.u8()), "Truncated input");
    EXPECT_EQ(in.offset(), out.size());
}

}  // namespace
