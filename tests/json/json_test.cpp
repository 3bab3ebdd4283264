#include "core/src/json/json.hpp"

#include <gtest/gtest.h>

#include "core/src/random/random.hpp"

using namespace vantoria_core;

TEST(Json, CompactSortedAndNeverThrows) {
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
        EXPECT_NE(parsed.error().find("parse error"), std::string::npos);
    }
}

TEST(Random, Version4Uuids) {
    std::string a = random::uuid_v4(), b = random::uuid_v4();
    EXPECT_NE(a, b);
    ASSERT_TRUE(random::is_uuid(a));
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_EQ(a, [&] {
        std::string l = a;
        for (char& c : l)
            c = static_cast<char>(std::tolower(c));
        return l;
    }());
    EXPECT_FALSE(random::is_uuid("not-a-uuid"));
    EXPECT_FALSE(random::is_uuid("0123456789abcdef0123456789abcdef0123"));
    EXPECT_TRUE(random::is_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST(Json, StrictParseRefusesRepeatedKeysAndDeepNesting) {
    EXPECT_EQ(json::parse_strict(R"({"a":{"a":1},"b":[{"a":2},{"a":3}]})", 8).value()["b"][1]["a"],
              3);
    EXPECT_EQ(json::parse_strict(R"({"a":1,"b":{"c":2,"c":3}})", 8).error(), "duplicate field `c`");
    EXPECT_TRUE(json::parse_strict("[[[1]]]", 3));
    EXPECT_EQ(json::parse_strict("[[[[1]]]]", 3).error(), "nesting deeper than 3 levels");
    EXPECT_NE(json::parse_strict("{} x", 3).error().find("parse error"), std::string::npos);
}
