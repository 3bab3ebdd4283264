/*
 * Pins down the exact output of the text encoders and decoders and the input they refuse. Fixed
 * samples stand beside the round trips, because an encoder and decoder that shared one mistake
 * would still agree with each other. The case tables put every row through the same checks under a
 * trace naming the row. Input with NUL bytes is built with an explicit length, since a plain
 * literal would end at the first NUL.
 */
#include <gtest/gtest.h>

#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/encoding/utf8.hpp"

using namespace vantoria_core::encoding;

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    // The lengths run from 0 to 299, as the byte is appended after the check. Because 37 is odd, i
    // * 37 modulo 256 takes every byte value within the first 256 rounds.
    for (int i = 0; i < 300; ++i) {
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded) << i;
        EXPECT_EQ(*decoded, bytes);
        bytes += static_cast<char>(i * 37);
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("f"), "Zg==");
}

TEST(Base64, DecoderIsStrict) {
    struct Case {
        const char* text;
        // "Zg==" and "Zh==" would both yield "f", but 'h' is 33 (100001) and leaves a 1 in the
        // four unused low bits, so it is refused.
        bool valid;
    } cases[] = {
        {"", true},          {"Zg==", true},   {"Zm8=", true},   {"Zm9v", true},
        {"Zg", false},       {"Zg=", false},   {"Zh==", false},  {"Zm9=", false},
        {"Zm9v\n", false},   {" Zm9v", false}, {"Zm 9v", false}, {"Z===", false},
        {"Zg==Zg==", false}, {"Zm-_", false},  {"====", false},  {"Zm9v====", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text).has_value(), c.valid);
    }
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
    EXPECT_EQ(hex(std::string("\x00\x7f\xff\xab", 4)), "007fffab");
}

TEST(Utf8, ValidationAndLossyConversion) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    } cases[] = {
        {"plain", true, "plain"},
        {"\xC3\xA9", true, "\xC3\xA9"},
        {"\xF0\x9F\x8E\xB9", true, "\xF0\x9F\x8E\xB9"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x82", false, "\xEF\xBF\xBD"},  // truncated: one maximal subpart
        {"\xF0\x9F\x8E"
         "x",
         false,
         "\xEF\xBF\xBD"
         "x"},
    };
    for (const auto& c : cases) {
        // Traced as hex because several rows are not valid UTF-8 and would garble the report.
        SCOPED_TRACE(hex(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
        EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
    }
}

TEST(Utf16, LittleEndianToUtf8) {
    EXPECT_EQ(*utf16le_to_utf8(std::string("A\0\xE9\0", 4)), "A\xC3\xA9");
    // The units are D83C and DFB9: 0x10000 + (0x3C << 10) + 0x3B9 = 0x1F3B9, four bytes in UTF-8.
    EXPECT_EQ(*utf16le_to_utf8(std::string("\x3C\xD8\xB9\xDF", 4)), "\xF0\x9F\x8E\xB9");
    EXPECT_FALSE(utf16le_to_utf8(std::string("A\0\x3C\xD8", 4)));  // unpaired high surrogate
    EXPECT_FALSE(utf16le_to_utf8(std::string("A\0B", 3)));         // odd length
    std::string text = "Kontakt \xC3\xA9 \xF0\x9F\x8E\xB9";
    EXPECT_EQ(*utf16le_to_utf8(utf8_to_utf16le(text)), text);
}

TEST(WhiteSpace, UnicodeSetSplitsWords) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
        EXPECT_TRUE(is_white_space(c)) << std::hex << uint32_t(c);
    for (char32_t c : {0x00, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x41})
        EXPECT_FALSE(is_white_space(c));
    auto words = split_white_space(
        "  a\xC2\xA0"
        "b\xE3\x80\x80\tc  ");
    EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(trim_white_space("\xE2\x80\x83 x y\n"), "x y");
    EXPECT_EQ(trim_white_space(" \t "), "");
}
