/*
 * Pins how JSON is written, searched for members and parsed, both plainly and strictly, and how
 * UUIDs are made and recognised. The strict parser is tested first for its own limits on repeated
 * keys, depth and value count, then against the plain parser, which it must match in values and in
 * error messages. Parsers return a result, so a test reads either its value or its error text.
 */
#include "core/src/json/json.hpp"

#include <gtest/gtest.h>

#include "core/src/random/random.hpp"

using namespace vantoria_core;

TEST(Json, CompactSortedAndNeverThrows) {
    // The byte FF is not valid UTF-8. It is written as the replacement character, bytes EF BF BD,
    // instead of making the dump throw.
    json::Json value = {{"b", 1}, {"a", {{"z", true}, {"c", nullptr}}}, {"s", "\xFF"}};
    EXPECT_EQ(json::dump(value), "{\"a\":{\"c\":null,\"z\":true},\"b\":1,\"s\":\"\xEF\xBF\xBD\"}");
    EXPECT_EQ(json::dump_pretty(json::Json{{"k", 1}}), "{\n  \"k\": 1\n}");
}

TEST(Json, ParseReportsTheReadersMessage) {
    EXPECT_EQ(json::parse(" {\"a\":[1,2]} ").value()["a"][1], 2);
    for (const char* bad : {"", "{", "[1,]", "{} x", "nul"}) {
        SCOPED_TRACE(bad);
        auto parsed = json::parse(bad);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().text().find("parse error"), std::string::npos);
    }
}

TEST(Json, MembersOfAnObjectOnly) {
    // The object is const, so taking the addresses of its members below cannot insert new ones.
    const json::Json object = {{"action", "login"}, {"id", 7}, {"none", nullptr}};
    const struct {
        json::Json value;
        const char* name;
        // Points into `object`, while each case holds a copy of it; that is why values are
        // compared and not addresses.
        const json::Json* member;
        // Empty whenever the member is not a string: for the number 7, for null, for a missing
        // member and for a value that is no object.
        const char* text;
    } cases[] = {
        {object, "action", &object["action"], "login"},
        {object, "id", &object["id"], ""},
        {object, "none", &object["none"], ""},
        {object, "missing", nullptr, ""},
        {json::Json::array({"action"}), "action", nullptr, ""},
        {json::Json("action"), "action", nullptr, ""},
        {json::Json(), "action", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(json::dump(c.value) + " " + c.name);
        const json::Json* found = json::member(c.value, c.name);
        // The word "absent" keeps two outcomes apart: "none" is found and holds null, while
        // "missing" is not found at all.
        EXPECT_EQ(found ? *found : json::Json("absent"),
                  c.member ? *c.member : json::Json("absent"));
        EXPECT_EQ(json::text_member(c.value, c.name), c.text);
    }
}

TEST(Random, Version4Uuids) {
    std::string a = random::uuid_v4(), b = random::uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_TRUE(random::is_uuid(a));
    // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 holds the version
    // digit.
    EXPECT_EQ(a[14], '4');
    // Index 19 opens the fourth group. Its top two bits are 10, which leaves the digits 8, 9, a
    // and b.
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    // Made UUIDs are in lower case, although is_uuid also accepts capitals, as the last line
    // shows.
    EXPECT_EQ(a, [&] {
        std::string l = a;
        for (char& c : l)
            c = static_cast<char>(std::tolower(c));
        return l;
    }());
    EXPECT_FALSE(random::is_uuid("not-a-uuid"));
    // It has the right length of 36 characters but no hyphens.
    EXPECT_FALSE(random::is_uuid("0123456789abcdef0123456789abcdef0123"));
    EXPECT_TRUE(random::is_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST(Json, StrictParseRefusesRepeatedKeysAndDeepNesting) {
    // The key "a" appears four times, yet never twice in the same object, so nothing counts as
    // repeated.
    EXPECT_EQ(json::parse_strict(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", 8).value()["b"][1]["a"],
              3);
    struct Case {
        const char* text;
        // How many containers may be open at once: with 3, [[[1]]] passes and [[[[1]]]] is
        // refused.
        size_t depth;
        const char* refusal;
    } cases[] = {
        {R"({"a":1,"b":{"c":2,"c":3}})", 8, "duplicate field `c`"},
        {R"([{"x":[]},{"y":{"z":{},"z":null}}])", 8, "duplicate field `z`"},
        {R"({"a":1,"a":1})", 8, "duplicate field `a`"},
        {"[[[[1]]]]", 3, "nesting deeper than 3 levels"},
        {R"({"a":{"b":{}}})", 2, "nesting deeper than 2 levels"},
        {"[]", 0, "nesting deeper than 0 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(json::parse_strict(c.text, c.depth).error().text(), c.refusal);
    }
    EXPECT_TRUE(json::parse_strict("[[[1]]]", 3));
    // A bare number opens no container, so it passes even at depth 0.
    EXPECT_EQ(json::parse_strict("7", 0).value(), 7);
}

// Every member, item and container counts one value; the whole text is refused past the count,
// and a text at the count passes.
TEST(Json, StrictParseCountsValues) {
    struct Case {
        const char* text;
        // Keys are not counted. In {"a":1,"b":[true,null]} the object, 1, the array, true and null
        // make 5.
        size_t values;  // the text's own count
    } cases[] = {
        {"7", 1},
        {"[]", 1},
        {"[{},{},{}]", 4},
        {R"({"a":1,"b":[true,null]})", 5},
        {R"({"a":{"b":{"c":"d"}}})", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(json::parse_strict(c.text, 8, c.values));
        // For "7" this limit is 0, so 0 has to work as a real limit and not as "unlimited".
        EXPECT_EQ(json::parse_strict(c.text, 8, c.values - 1).error().text(),
                  "more values than the limit allows");
    }
}

TEST(Json, StrictParseReadsWhatThePlainParseReads) {
    for (const char* text :
         {R"({"s":"a\u00e9\"\n","n":-12,"u":18446744073709551615,"f":2.5,"e":1e-3})",
          R"([null,true,false,[],{},[{}],{"":{"":[]}}])", R"( "text" )", "0",
          R"({"b":1,"a":{"d":[1,2,3],"c":"x"}})"}) {
        SCOPED_TRACE(text);
        auto strict = json::parse_strict(text, 8);
        ASSERT_TRUE(strict) << strict.error().text();
        EXPECT_EQ(*strict, json::parse(text).value());
        // The texts are compared as well, because JSON equality treats 1 and 1.0 as equal while
        // their dumps differ.
        EXPECT_EQ(json::dump(*strict), json::dump(json::parse(text).value()));
    }
    // Faults of the text itself carry the reader's own message.
    for (const char* bad : {"", "{", "[1,]", "{} x", "nul", "{\"a\" 1}", "\"\xff\"", "1e999"}) {
        SCOPED_TRACE(bad);
        auto strict = json::parse_strict(bad, 8);
        ASSERT_FALSE(strict);
        EXPECT_EQ(strict.error().text(), json::parse(bad).error().text());
    }
}

TEST(Json, StrictParseKeepsDeepNestingOffTheCallStack) {
    // Far deeper than any call stack would allow if each level were a call.
    constexpr size_t levels = 300'000;
    std::string deep = std::string(levels, '[') + std::string(levels, ']');
    auto parsed = json::parse_strict(deep, levels);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(json::parse_strict(deep, levels - 1).error().text(),
              "nesting deeper than 299999 levels");
}
