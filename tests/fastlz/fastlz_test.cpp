#include "core/src/fastlz/fastlz.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/formats/sample_data.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
namespace data = vantoria_test::formats;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

// Literal runs of `content`, the first one carrying `level_bits` in its top bits.
std::string literals(std::string_view content, int level_bits) {
    std::string out;
    for (size_t at = 0; at < content.size(); at += 32) {
        const std::string_view run = content.substr(at, 32);
        out.push_back(static_cast<char>((run.size() - 1) | (at == 0 ? level_bits : 0)));
        out += run;
    }
    return out;
}

std::string decoded(std::string_view stream, uint64_t size) {
    auto result = fastlz::decode(stream, size);
    return result ? *result : "error: " + result.error().text();
}

TEST(FastLz, HandMadeStreams) {
    const std::string far_prefix = data::random_bytes(9000, 7);
    struct Case {
        const char* name;
        std::string stream;
        std::string expected;
    };
    const Case cases[] = {
        {"level 1 literal", bytes({0x02, 'a', 'b', 'c'}), "abc"},
        {"level 1 near match", bytes({0x02, 'a', 'b', 'c', 0x20, 0x02}), "abcabc"},
        {"level 1 overlap, distance 1", bytes({0x00, 'z', 0x40, 0x00}), "zzzzz"},
        {"level 1 extension byte 255 does not continue", bytes({0x00, 'q', 0xE0, 0xFF, 0x00}),
         std::string(1 + 9 + 255, 'q')},
        {"level 1 literal after match", bytes({0x01, 'a', 'b', 0x20, 0x01, 0x00, '!'}), "ababa!"},
        {"level 2 overlap, distance 2", bytes({0x21, 'a', 'b', 0x60, 0x01}), "abababa"},
        {"level 2 extension run", bytes({0x20, 'r', 0xE0, 0xFF, 0xFF, 0x03, 0x00}),
         std::string(1 + 9 + 255 + 255 + 3, 'r')},
        {"level 2 near distance 8191", literals(far_prefix, 0x20) + bytes({0x3F, 0xFE}),
         far_prefix + far_prefix.substr(9000 - 8191, 3)},
        // Far form: distance = 0x0100 + 8192 = 8448.
        {"level 2 far match", literals(far_prefix, 0x20) + bytes({0x5F, 0xFF, 0x01, 0x00}),
         far_prefix + far_prefix.substr(9000 - 8448, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.stream, c.expected.size()), c.expected);
    }
}

TEST(FastLz, DecodeErrors) {
    const std::string valid = bytes({0x02, 'a', 'b', 'c', 0x20, 0x02});  // "abcabc"
    struct Case {
        const char* name;
        std::string stream;
        uint64_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"empty stream", "", 0, "FastLZ size limit"},
        {"declared 2^28 + 1", valid, (uint64_t{1} << 28) + 1, "FastLZ size limit"},
        {"declared 2^28 is accepted", valid, uint64_t{1} << 28, "FastLZ decoded size mismatch"},
        {"level byte 0x40", bytes({0x40, 'a'}), 1, "FastLZ level"},
        {"level byte 0xE0", bytes({0xE0, 'a'}), 1, "FastLZ level"},
        {"one byte more declared", valid, 7, "FastLZ decoded size mismatch"},
        {"one byte less declared", valid, 5, "FastLZ output limit"},
        {"literal output limit", bytes({0x02, 'a', 'b', 'c'}), 2, "FastLZ output limit"},
        {"literal truncated", bytes({0x03, 'a', 'b', 'c'}), 4, "FastLZ literal truncated"},
        {"cut after match control", bytes({0x02, 'a', 'b', 'c', 0x20}), 6,
         "FastLZ distance truncated"},
        {"cut after length code 7", bytes({0x02, 'a', 'b', 'c', 0xE0}), 20,
         "FastLZ extension truncated"},
        {"level 2 extension run cut", bytes({0x22, 'a', 'b', 'c', 0xE0, 0xFF}), 600,
         "FastLZ extension truncated"},
        {"far distance missing", bytes({0x22, 'a', 'b', 'c', 0x3F, 0xFF, 0x01}), 100,
         "Far distance truncated"},
        {"first match too far back", bytes({0x02, 'a', 'b', 'c', 0x20, 0x03}), 6,
         "FastLZ invalid reference"},
        {"far match before the start", bytes({0x22, 'a', 'b', 'c', 0x3F, 0xFF, 0x00, 0x00}), 6,
         "FastLZ invalid reference"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = fastlz::decode(c.stream, c.size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.expected);
    }
}

// Data that does not compress is a row of full 32-byte literal runs, which the decoder copies
// many at a time: cut anywhere or given one byte less room, it fails as run by run.
TEST(FastLz, RowsOfFullLiteralRunsKeepTheirChecks) {
    const std::string input = data::random_bytes(40 * 32 + 5, 4);
    const std::string stream = fastlz::encode(input);
    ASSERT_EQ(stream.size(), 40 * 33 + 6u);
    struct Case {
        size_t cut, size;
        const char* expected;
    };
    const Case cases[] = {
        {stream.size(), input.size() - 1, "FastLZ output limit"},
        {stream.size(), 33 * 8 + 31, "FastLZ output limit"},
        {33 * 9, input.size(), "FastLZ decoded size mismatch"},
        {33 * 9 + 1, input.size(), "FastLZ literal truncated"},
        {33 * 17 + 20, input.size(), "FastLZ literal truncated"},
        {33 * 40, input.size(), "FastLZ decoded size mismatch"},
        {33 * 40 + 1, input.size(), "FastLZ literal truncated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cut) + " bytes of the stream, " + std::to_string(c.size) +
                     " declared");
        const auto result = fastlz::decode(stream.substr(0, c.cut), c.size);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.expected);
    }
    for (size_t cut : {size_t{33}, size_t{33 * 8}, size_t{33 * 39}}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(decoded(stream.substr(0, cut), cut / 33 * 32), input.substr(0, cut / 33 * 32));
    }
}

TEST(FastLz, LevelOneHasNoFarForm) {
    // At level 1, control 0x3F with distance byte 0xFF is a near match of distance 8192.
    const std::string prefix = data::random_bytes(8192, 3);
    const std::string stream = literals(prefix, 0) + bytes({0x3F, 0xFF});
    EXPECT_EQ(decoded(stream, 8195), prefix + prefix.substr(0, 3));
}

TEST(FastLz, EncodesShortInputsAsOneLiteral) {
    EXPECT_EQ(fastlz::encode(""), "");
    EXPECT_EQ(fastlz::encode("abc"), bytes({0x02, 'a', 'b', 'c'}));
    EXPECT_EQ(fastlz::encode("a"), bytes({0x00, 'a'}));
    EXPECT_EQ(decoded(fastlz::encode("abc"), 3), "abc");
}

TEST(FastLz, EncodedRunsAreLevelTwoAndSmall) {
    const std::string input(100000, 'k');
    const std::string stream = fastlz::encode(input);
    EXPECT_EQ(static_cast<uint8_t>(stream[0]) & 0xE0, 0x20);
    EXPECT_LT(stream.size(), 500u);
    EXPECT_EQ(decoded(stream, input.size()), input);
    EXPECT_EQ(static_cast<uint8_t>(fastlz::encode("abcd")[0]) >> 5, 1);
}

TEST(FastLz, RoundTripsGeneratedData) {
    const size_t sizes[] = {4,    5,    12,   13,    14,    31,    32,    33,     100,    1000,
                            8191, 8192, 8193, 65536, 73724, 73725, 73728, 100000, 262147, 1 << 20};
    struct Kind {
        const char* name;
        std::string (*make)(size_t);
    };
    const Kind kinds[] = {
        {"random", [](size_t n) { return data::random_bytes(n, n); }},
        {"zeros", [](size_t n) { return data::zeros(n); }},
        {"text", [](size_t n) { return data::text_bytes(n, n); }},
        {"instrument", [](size_t n) { return data::instrument_like(n, n); }},
        // Far repeats: a random block repeated at distances beyond the near form.
        {"far repeats",
         [](size_t n) {
             const std::string block = data::random_bytes(20000, 9);
             std::string out;
             while (out.size() < n)
                 out += block;
             return out.substr(0, n);
         }},
    };
    for (const auto& kind : kinds) {
        for (size_t size : sizes) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size));
            const std::string input = kind.make(size);
            const std::string stream = fastlz::encode(input);
            ASSERT_EQ(decoded(stream, input.size()), input);
            if (std::string(kind.name) != "random" && size >= 40000) {
                EXPECT_LT(stream.size(), input.size());
            }
            EXPECT_LE(stream.size(), input.size() + input.size() / 32 + 2);
        }
    }
}

// The search remembers places by their low 16 bits: a repeat exactly 65,536 bytes back (or a
// multiple) looks like the place itself and must not become a match, and repeats around the
// near and far limits of the format must come back intact.
TEST(FastLz, RoundTripsRepeatsAtTheLimitsOfTheSearch) {
    for (size_t period : {8191, 8192, 65535, 65536, 65537, 73724, 73725}) {
        SCOPED_TRACE("period " + std::to_string(period));
        const std::string block = data::random_bytes(period, period);
        const std::string input = block + block + block + block.substr(0, 100);
        ASSERT_EQ(decoded(fastlz::encode(input), input.size()), input);
    }
}

// Whether the last instruction of a level-2 stream is a literal run (walking the instructions
// as a decoder does, without decoding).
bool ends_with_literals(std::string_view stream) {
    size_t at = 0;
    bool literal = false;
    while (at < stream.size()) {
        unsigned control = static_cast<uint8_t>(stream[at]);
        if (at++ == 0) control &= 31;  // the first byte also carries the level
        literal = control < 32;
        if (literal) {
            at += control + 1;
            continue;
        }
        if (control >> 5 == 7) {
            while (static_cast<uint8_t>(stream[at++]) == 255) {
            }
        }
        const bool far = (control & 31) == 31 && static_cast<uint8_t>(stream[at]) == 255;
        at += far ? 3 : 1;
    }
    return literal;
}

// A decoder built like the reference one refuses a stream that ends with a match (it wants a
// byte after a far match's distance), so every stream must end with literals, however its
// input ends: here with repeats at near and far distances running up to the last byte.
TEST(FastLz, StreamsEndWithLiterals) {
    const size_t distances[] = {1, 2, 100, 8191, 8192, 9000, 40000, 73724};
    const size_t lengths[] = {3, 4, 5, 6, 12, 13, 40, 300, 5000};
    for (uint64_t seed : {1, 2, 3}) {
        const std::string prefix = data::random_bytes(80000, seed);
        for (size_t distance : distances) {
            for (size_t length : lengths) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " distance " +
                             std::to_string(distance) + " length " + std::to_string(length));
                std::string input = prefix;
                for (size_t i = 0; i < length; ++i)
                    input.push_back(input[input.size() - distance]);
                const std::string stream = fastlz::encode(input);
                EXPECT_TRUE(ends_with_literals(stream));
                ASSERT_EQ(decoded(stream, input.size()), input);
            }
        }
    }
    for (size_t size : {4, 13, 17, 100, 100000}) {
        SCOPED_TRACE("zeros " + std::to_string(size));
        EXPECT_TRUE(ends_with_literals(fastlz::encode(data::zeros(size))));
    }
}

}  // namespace
