/*
 * Checks full case folding of UTF-8 text, first on chosen examples and then against ICU over the
 * whole code space. Inputs are written as code points and encoded by utf8, so both sides are
 * compared as bytes. The ASCII tests shift the text to reach each position within a group of eight
 * bytes. Ill-formed bytes become U+FFFD, and folding a folded text again must change nothing.
 */
#include "core/src/casefold/casefold.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <set>
#include <string>

#include "core/src/encoding/utf8.hpp"

namespace {

using vantoria_core::casefold::fold;

std::string utf8(std::u32string_view code_points) {
    std::string out;
    for (char32_t cp : code_points)
        vantoria_core::encoding::append_utf8(out, cp);
    return out;
}

// ICU's full default case folding of one code point, as UTF-8.
std::string icu_fold(char32_t cp) {
    // UTF-16 needs one unit up to U+FFFF and two above it.
    UChar in[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(in, length, 2, static_cast<UChar32>(cp), error);
    EXPECT_FALSE(error);
    // Full folding turns one code point into at most three, so eight units are ample.
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded = u_strFoldCase(out, 8, in, length, U_FOLD_CASE_DEFAULT, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    std::u32string points;
    // U16_NEXT moves i by one or two units itself, which is why the loop has no step.
    for (int32_t i = 0; i < folded;) {
        UChar32 c;
        U16_NEXT(out, i, folded, c);
        points.push_back(static_cast<char32_t>(c));
    }
    return utf8(points);
}

TEST(Casefold, NamedFoldings) {
    struct Case {
        std::u32string input;
        std::u32string expected;
    };
    // One character can become several: U+00DF gives two letters and U+0390 gives three code
    // points, so the output may be longer than the input.
    const Case cases[] = {
        {U"ABCDEFGHIJKLMNOPQRSTUVWXYZ", U"abcdefghijklmnopqrstuvwxyz"},
        {U"I", U"i"},  // never U+0131
        {U"\u00DF", U"ss"},
        {U"\u1E9E", U"ss"},
        {U"\u0130", U"i\u0307"},
        {U"\u0149", U"\u02BCn"},
        {U"\uFB00", U"ff"},
        {U"\uFB13", U"\u0574\u0576"},
        {U"\u0390", U"\u03B9\u0308\u0301"},
        {U"\u1F88", U"\u1F00\u03B9"},
        {U"\u03C2\u03A3", U"\u03C3\u03C3"},
        {U"\u00B5\u0345", U"\u03BC\u03B9"},
        {U"\u2126\u212A\u212B", U"\u03C9k\u00E5"},
        {U"\u2C2F\uA7C0\uA7D0\U00010570", U"\u2C5F\uA7C1\uA7D1\U00010597"},  // Unicode 14.0
        {U"\u1C89\uA7CB\uA7CC\uA7DA\uA7DC\U00010D50\U00010D65",  // Unicode 16.0: unchanged
         U"\u1C89\uA7CB\uA7CC\uA7DA\uA7DC\U00010D50\U00010D65"},
        {U"0123456789 .,;-_/\\ \u4E2D\u6587 already folded \u00E9",
         U"0123456789 .,;-_/\\ \u4E2D\u6587 already folded \u00E9"},
        {U"Stra\u00DFe/KICK.WAV \u0391\u0392\u0393 \u0416\u0418\u0412",
         U"strasse/kick.wav \u03B1\u03B2\u03B3 \u0436\u0438\u0432"},
        {U"", U""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.input));
        EXPECT_EQ(fold(utf8(c.input)), utf8(c.expected));
    }
    // A precomposed letter and its decomposed form stay apart.
    EXPECT_NE(fold("\xC3\x89"), fold("E\xCC\x81"));
}

TEST(Casefold, AsciiFastPathAtEveryAlignment) {
    const std::string mixed = "The Quick Brown FOX @[`{ jumps OVER 0123 ZAaz";
    std::string expected = mixed;
    for (char& c : expected) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    // Nine starts cover all eight offsets and one full turn.
    for (size_t start = 0; start < 9; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(fold(mixed.substr(start)), expected.substr(start));
        // The two-byte Ä in front makes the ASCII run begin after a character that needs the
        // table.
        EXPECT_EQ(fold("\xC3\x84" + mixed.substr(start)), "\xC3\xA4" + expected.substr(start));
    }
    // Every byte value below 0x80, eight at a time and one at a time.
    std::string all;
    for (int b = 0; b < 128; ++b)
        all.push_back(static_cast<char>(b));
    const std::string folded = fold(all);
    for (int b = 0; b < 128; ++b) {
        // Byte 0 is among them, so the text must not end at a zero.
        EXPECT_EQ(folded[b], static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b)) << b;
    }
}

TEST(Casefold, IllFormedInputBecomesReplacementCharacters) {
    EXPECT_EQ(fold("A\xFF"
                   "B"),
              "a\xEF\xBF\xBD"
              "b");
    // A lead byte with nothing after it gives one replacement character.
    EXPECT_EQ(fold("\xC3"), "\xEF\xBF\xBD");
    // This would encode the surrogate U+D800. ED cannot be followed by A0, so each of the three
    // bytes is replaced on its own.
    EXPECT_EQ(fold("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // A genuine U+FFFD in the input stays as it is.
    EXPECT_EQ(fold("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
}

// Every code point against ICU's default full folding. The only differences allowed are the
// characters whose folding came with Unicode 16.0, which stay unchanged here.
TEST(Casefold, MatchesIcuForEveryCodePoint) {
    std::set<char32_t> unicode16 = {0x1C89, 0xA7CB, 0xA7CC, 0xA7DA, 0xA7DC};
    for (char32_t cp = 0x10D50; cp <= 0x10D65; ++cp)
        unicode16.insert(cp);

    size_t changed = 0;
    size_t mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not characters and have no UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string input = utf8(std::u32string(1, cp));
        const std::string ours = fold(input);
        if (ours != input) ++changed;
        // For the listed characters the input itself is expected, so the result does not hang on
        // which Unicode version ICU carries.
        const std::string expected = unicode16.contains(cp) ? input : icu_fold(cp);
        // Names the first ten differences and goes on counting the rest for the total below.
        if (ours != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp);
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // Pins how many code points fold to something else, so a change of the table shows here too.
    EXPECT_EQ(changed, 1530u);
}

TEST(Casefold, IsIdempotent) {
    // All foldings lie in the first two planes, so the search can end at U+1FFFF.
    for (char32_t cp = 0; cp <= 0x1FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string once = fold(utf8(std::u32string(1, cp)));
        ASSERT_EQ(fold(once), once) << std::hex << static_cast<uint32_t>(cp);
    }
}

}  // namespace
