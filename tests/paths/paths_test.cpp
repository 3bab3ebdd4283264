/*
 * Runs tables of path strings through the lexical path functions and checks each answer against a
 * written one; no file or folder is touched. The first table puts every question about one path to
 * the same row, so splitting, parent, first and last name have to agree on it. Later tests build
 * on that reading: walking up parents, joining, containment, raw segments, extensions and the
 * instrument rule. Throughout, ".." stays an ordinary name and is not resolved against the name
 * before it.
 */
#include "core/src/paths/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vantoria_core::paths;

namespace {

// Copies the names into owning strings so that they compare directly with a row's expected list.
std::vector<std::string> names_of(std::string_view path) {
    auto parts = components(path);
    return {parts.names.begin(), parts.names.end()};
}

// The odd forms a path arrives in, each with every lexical answer, so that two questions about
// one path cannot disagree.
TEST(Paths, EachFormHasOneReadingForEveryQuestion) {
    using Names = std::vector<std::string>;
    // An absent parent differs from the parent ".": "a" lies in ".", while "", "/", "." and any
    // path ending in ".." have none. So "a/.." gives nothing rather than "a", since dropping its
    // last name would not lead upwards.
    struct Case {
        std::string_view path;
        bool absolute;
        Names names;
        std::optional<std::string> parent;
        std::string_view last;
    };
    const Case cases[] = {
        {"", false, {}, std::nullopt, ""},
        {"/", true, {}, std::nullopt, ""},
        {"///", true, {}, std::nullopt, ""},
        {".", false, {}, std::nullopt, ""},
        {"..", false, {".."}, std::nullopt, ".."},
        {"a", false, {"a"}, ".", "a"},
        {"a/", false, {"a"}, ".", "a"},
        {"./a", false, {"a"}, ".", "a"},
        {"a//b", false, {"a", "b"}, "a", "b"},
        {"a/..", false, {"a", ".."}, std::nullopt, ".."},
        {"../a", false, {"..", "a"}, "..", "a"},
        {"/a", true, {"a"}, "/", "a"},
        {"//a/", true, {"a"}, "/", "a"},
        {"/a/b", true, {"a", "b"}, "/a", "b"},
        {"/a/b/", true, {"a", "b"}, "/a", "b"},
        {"//a//b//", true, {"a", "b"}, "/a", "b"},
        {"/a/./b/.", true, {"a", "b"}, "/a", "b"},
        {"/x//y/z", true, {"x", "y", "z"}, "/x/y", "z"},
        {"/a/../b", true, {"a", "..", "b"}, "/a/..", "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(components(c.path).absolute, c.absolute);
        EXPECT_EQ(names_of(c.path), c.names);
        EXPECT_EQ(parent(c.path), c.parent);
        EXPECT_EQ(last_name(c.path), c.last);
        // The first name has no column of its own; it follows from the names, and is empty when
        // there are none.
        EXPECT_EQ(first_name(c.path), c.names.empty() ? "" : c.names.front());
    }
}

TEST(Paths, WalkingUpThroughParentsEnds) {
    for (std::string_view start : {"/a/b/c", "a/b/c"}) {
        SCOPED_TRACE(std::string(start));
        std::vector<std::string> seen;
        // The limit of ten makes a parent that keeps returning itself fail the comparison below
        // instead of looping forever.
        for (auto folder = parent(start); folder && seen.size() < 10; folder = parent(*folder))
            seen.push_back(*folder);
        using Chain = std::vector<std::string>;
        // An absolute walk ends at "/" and a relative one at ".", each included once because
        // neither has a parent.
        const Chain expected =
            start.starts_with('/') ? Chain{"/a/b", "/a", "/"} : Chain{"a/b", "a", "."};
        EXPECT_EQ(seen, expected);
    }
}

TEST(Paths, JoinPutsOneSlashBetweenAndTakesAnEmptyBaseAsNone) {
    struct Case {
        std::string_view base, name, joined;
    };
    // Slashes at the end of the base shrink to one, so "/x//" and "a/b" give "/x/a/b". The base is
    // otherwise kept as written ("." gives "./a"), and an empty name still leaves the slash:
    // "/x/".
    const Case cases[] = {
        {"/x", "a", "/x/a"}, {"/x/", "a", "/x/a"}, {"/x//", "a/b", "/x/a/b"},
        {"/", "a", "/a"},    {"//", "a", "/a"},    {"", "a", "a"},
        {"x", "a", "x/a"},   {".", "a", "./a"},    {"/x", "", "/x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.name));
        EXPECT_EQ(join(c.base, c.name), c.joined);
    }
}

TEST(Paths, InsideComparesWholeNamesAndRelativeTakesTheRest) {
    struct Case {
        std::string_view path, folder;
        std::optional<std::string> relative;  // nothing: not inside
    };
    // A path is inside itself, with "" as its relative part, which is not the same as no value.
    // Whole names are compared, so "/ab" is not in "/a". An absolute and a relative path never
    // contain one another, and an empty string on either side is inside nothing.
    const Case cases[] = {
        {"/a/b", "/a", "b"},
        {"/a/b", "/a/", "b"},
        {"/a//b/", "/a", "b"},
        {"/a/b//c/", "/a", "b/c"},
        {"/a", "/a", ""},
        {"/a/", "/a", ""},
        {"/a", "/a/b", std::nullopt},
        {"/ab", "/a", std::nullopt},
        {"/a/b", "/", "a/b"},
        {"/", "/", ""},
        {"a/b", "/a", std::nullopt},
        {"/a/b", "a", std::nullopt},
        {"a/b", "a", "b"},
        {"a", ".", "a"},
        {"/a/./b", "/a/b", ""},
        {"/a/../b", "/a/..", "b"},
        {"", "", std::nullopt},
        {"/a", "", std::nullopt},
        {"", "/", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + std::string(c.folder));
        EXPECT_EQ(inside(c.path, c.folder), c.relative.has_value());
        EXPECT_EQ(relative(c.path, c.folder), c.relative);
    }
}

TEST(Paths, SegmentsKeepWhatComponentsForgive) {
    struct Case {
        std::string_view path;
        std::vector<std::string_view> segments;
        bool dot, parent;
    };
    // Every slash splits, so the four in "/a//b/" give five segments, three of them empty. Only a
    // segment that is exactly "." or ".." counts as a dot segment; ".b", "c.." and "..." are plain
    // names. The default question accepts both forms, DotSegments::parent just "..".
    const Case cases[] = {
        {"", {""}, false, false},
        {"/", {"", ""}, false, false},
        {"a", {"a"}, false, false},
        {"/a//b/", {"", "a", "", "b", ""}, false, false},
        {"a/.b/c..", {"a", ".b", "c.."}, false, false},
        {".", {"."}, true, false},
        {"a/./b", {"a", ".", "b"}, true, false},
        {"../a", {"..", "a"}, true, true},
        {"/a/..", {"", "a", ".."}, true, true},
        {"a/.../b", {"a", "...", "b"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(segments(c.path), c.segments);
        EXPECT_EQ(has_dot_segment(c.path), c.dot);
        EXPECT_EQ(has_dot_segment(c.path, DotSegments::parent), c.parent);
    }
}

TEST(Paths, ExtensionIsTheLastNamesAfterItsLastDot) {
    struct Case {
        std::string_view path, extension;
    };
    // A dot that opens the name starts no extension, so ".nki" has none. A dot in a folder is
    // ignored in "a.b/c", but "a.b/" yields "b" because its last name is "a.b". Letter case is
    // returned as written.
    const Case cases[] = {
        {"Kit.nki", "nki"},
        {"a/Kit.NKI", "NKI"},
        {"/a/b.tar.gz", "gz"},
        {"a/.nki", ""},
        {"a.b/c", ""},
        {"a.b/", "b"},
        {"Kit.", ""},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        EXPECT_EQ(extension(c.path), c.extension);
    }
    EXPECT_TRUE(has_extension("Instruments/Kit.NkI", "nki"));
    EXPECT_FALSE(has_extension("Instruments/Kit.nkix", "nki"));
    EXPECT_FALSE(has_extension("Instruments/.nki", "nki"));
    // Bytes outside ASCII are compared as they are.
    EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
    EXPECT_TRUE(equal_ignoring_ascii_case("Instruments", "iNSTRUMENTS"));
}

// The first name must be Instruments and the extension nki, both in any letter case and at any
// depth below. A file called just ".nki" fails for want of an extension.
TEST(Paths, AnInstrumentIsANamedNkiBelowInstruments) {
    for (std::string_view path :
         {"Instruments/Kit.nki", "INSTRUMENTS/a/Kit.Nki", "instruments/b.NKI"})
        EXPECT_TRUE(is_instrument(path)) << path;
    for (std::string_view path : {"Instruments/.nki", "Instruments/a/.NKI", "Samples/a.nki",
                                  "a.nki", "Instruments/a.nkm", "Instruments", "Instrument/a.nki"})
        EXPECT_FALSE(is_instrument(path)) << path;
}

}  // namespace
