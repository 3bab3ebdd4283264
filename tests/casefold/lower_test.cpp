// The full lower-case mapping: unlike folding it keeps ß, ς and σ apart and expands İ; a capital
// sigma becomes final by its neighbours. The whole table, and the properties that decide a final
// sigma, are checked against Python's str.lower() by the generator
// (casefold.lower_table_is_generated).
#include <gtest/gtest.h>

#include <string>

#include "core/src/casefold/casefold.hpp"

namespace {

using vantoria_core::casefold::fold;
using vantoria_core::casefold::lower;

TEST(Lower, MapsEachCharacterToItsFullLowerCase) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Samples/STRASSE.ncw", "samples/strasse.ncw"},
        {"Samples/Straße.ncw", "samples/straße.ncw"},
        {"ẞ", "ß"},
        {"ΣΑΣ ς σ", "σας ς σ"},
        {"Samples/ΟΔΟΣ/x", "samples/οδος/x"},
        {"ΟΔΟΣ.wav", "οδοσ.wav"},  // a full stop is skipped, a letter follows
        {"Α'Σ", "α'ς"},
        {"ΑΣ\u0301", "ας\u0301"},
        {"Σ", "σ"},
        {"/Σ", "/σ"},
        {"ΑΣ\xFF", "ας\xEF\xBF\xBD"},
        {"\xFFΣ", "\xEF\xBF\xBDσ"},
        {"İstanbul", "i\xCC\x87stanbul"},
        {"ǅ Ǆ", "ǆ ǆ"},
        {"ÀÉÎÕÜ Ωmega", "àéîõü ωmega"},
        {"𐐀", "𐐨"},      // outside the basic plane
        {"ﬀ ŉ", "ﬀ ŉ"},  // folding expands these; lower-casing leaves them
        {"a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(lower(c.input), c.expected);
    }
}

TEST(Lower, KeepsApartWhatFoldingJoins) {
    EXPECT_EQ(fold("Straße"), fold("STRASSE"));
    EXPECT_NE(lower("Straße"), lower("STRASSE"));
    EXPECT_EQ(fold("ς"), fold("σ"));
    EXPECT_NE(lower("ς"), lower("σ"));
    EXPECT_EQ(lower("Samples/A.wav"), lower("samples/a.wav"));
}

}  // namespace
