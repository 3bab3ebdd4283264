/*
 * Pins how support codes are written and read: code() builds the text from three numbers,
 * extract() finds one inside prose, decode() accepts a string that is one code and nothing else,
 * and diagnostic() puts a code in place of a failure. Writing is wider than reading: a number past
 * three digits is formatted in full, but the readers then refuse the result.
 */
#include "privileged/diagnostics/diagnostics.hpp"

#include <gtest/gtest.h>

using namespace vantoria_desktop::diagnostics;

TEST(SupportCode, Format) {
    EXPECT_EQ(code(101, 3, 14), "VT-D1-101-003-014");
    EXPECT_EQ(code(0, 0, 0), "VT-D1-000-000-000");
    EXPECT_EQ(code(1000, 2, 3), "VT-D1-1000-002-003");
    // Three digits are a minimum width, so 0 becomes 000 while larger numbers are never cut.
    EXPECT_EQ(code(65535, UINT64_MAX, 65535), "VT-D1-65535-18446744073709551615-65535");
    EXPECT_FALSE(extract(code(1000, 2, 3)));
}

TEST(SupportCode, Extract) {
    // Full stops after a code are tolerated, a comma, bracket, quote or fourth group is not. The
    // escaped bytes are a no-break space and an em space, which separate words like a plain space.
    struct Case {
        const char* text;
        std::optional<std::string> found;
    } cases[] = {
        {"Código: VT-201-123. VT-D1-101-003-014", "VT-D1-101-003-014"},
        {"VT-D1-101-003-014.", "VT-D1-101-003-014"},
        {"falhou VT-D1-101-003-014...", "VT-D1-101-003-014"},
        {"a\xC2\xA0VT-D1-001-002-003\xE2\x80\x83z", "VT-D1-001-002-003"},
        {"VT-D1-101-003-014,", std::nullopt},
        {"VT-D1-101-003-014)", std::nullopt},
        {"(VT-D1-101-003-014", std::nullopt},
        {"\"VT-D1-101-003-014", std::nullopt},
        {"vt-d1-101-003-014", std::nullopt},
        {"VT-D1-10-003-014", std::nullopt},
        {"VT-D1-101-0003-014", std::nullopt},
        {"VT-D1-101-003-014-001", std::nullopt},
        {"VT-D1-101-003-01a", std::nullopt},
        {"first VT-D1-111-222-333 then VT-D1-444-555-666", "VT-D1-111-222-333"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract(c.text), c.found);
    }
}

TEST(SupportCode, DecodeReadsOneCodeBack) {
    auto found = decode("VT-D1-103-002-043");
    ASSERT_TRUE(found);
    EXPECT_EQ(code(found->area, found->item, found->check), "VT-D1-103-002-043");
    // Stricter than extract(), which forgives the first of these for its full stop.
    for (const char* other :
         {"VT-D1-103-002-043.", "x VT-D1-103-002-043", "VT-D1-1000-002-003", ""})
        EXPECT_FALSE(decode(other)) << other;
}

TEST(SupportCode, DiagnosticReplacesOnlyFailures) {
    Diagnostic where{301, 2, 4};
    vantoria_core::Result<std::string> bytes = std::string("payload");
    EXPECT_EQ(where.diagnostic(bytes).value(), "payload");
    // The original words must not survive: the text afterwards is the code alone.
    vantoria_core::Result<std::string> failed = std::unexpected(std::string("secret detail"));
    const vantoria_core::Error replaced = where.diagnostic(failed).error();
    EXPECT_EQ(replaced.text(), "VT-D1-301-002-004");
    // The code is the failure's own, not something to find in its words.
    EXPECT_TRUE(replaced.is(vantoria_core::Error::Kind::support));
    EXPECT_EQ(replaced.code(), "VT-D1-301-002-004");
    // The error type does not matter; this 7 is dropped and the code comes from 5, 6 and 7.
    std::expected<int, int> parse_error = std::unexpected(7);
    EXPECT_EQ(diagnostic(parse_error, 5, 6, 7).error().text(), "VT-D1-005-006-007");
}
