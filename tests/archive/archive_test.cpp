#include "core/src/archive/archive.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
namespace fx = vantoria_test::formats;

constexpr uint32_t key = 0x6D1B7A1E;

std::set<std::string> listed(const std::string& bytes, bool tree) {
    archive::MemoryFile file(bytes);
    const auto entries = MUST(archive::names(file, tree));
    return {entries.begin(), entries.end()};
}

std::string error_of(const std::string& bytes, bool tree) {
    archive::MemoryFile file(bytes);
    const auto entries = archive::names(file, tree);
    return entries ? "ok" : entries.error().text();
}

// A flat header with `count` records of 10 bytes, all naming "a" at payload position 0.
std::string flat_of_tiny_records(uint32_t count) {
    std::string out;
    fx::put32(out, 0x5E70AC54);
    fx::put16(out, 0x0110);
    out += std::string(8, '\0');
    fx::put32(out, count);
    out += std::string(4, '\0');
    std::string record;
    fx::put16(record, 10);
    fx::put32(record, key);
    fx::put16(record, 2);
    record += std::string("a\0", 2);
    out.reserve(out.size() + record.size() * count);
    for (uint32_t i = 0; i < count; ++i)
        out += record;
    return out;
}

fx::TreeArchive chain(int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i)
        path += "d" + std::to_string(i) + "/";
    return std::move(fx::TreeArchive().file(path + "deep.ncw"));
}

TEST(Archive, FlatListing) {
    EXPECT_TRUE(listed(fx::FlatArchive().bytes(), false).empty());
    EXPECT_EQ(listed(fx::FlatArchive()
                         .file("Samples\\Drums\\kick.ncw")
                         .file(std::string("pad\0\0", 5))
                         .file(std::string("\0", 1))
                         .file("..")
                         .file("kick.ncw")
                         .file("kick.ncw")
                         .bytes(),
                     true),
              (std::set<std::string>{"Samples/Drums/kick.ncw", "pad", "", "..", "kick.ncw"}));
    // The flat form does not look at the kind.
    EXPECT_EQ(listed(fx::FlatArchive().raw({fx::utf16("k"), key, 77, std::nullopt}).bytes(), false),
              (std::set<std::string>{"k"}));
}

TEST(Archive, FlatRecordLimit) {
    EXPECT_EQ(listed(flat_of_tiny_records(2000000), false), (std::set<std::string>{"a"}));
    EXPECT_EQ(error_of(flat_of_tiny_records(2000001), false), "Unsupported archive version/count");
}

TEST(Archive, TreeListing) {
    EXPECT_TRUE(listed(fx::TreeArchive().bytes(), true).empty());
    EXPECT_EQ(listed(fx::TreeArchive().file("Drums/kick.ncw").bytes(), true),
              (std::set<std::string>{"Drums/kick.ncw"}));
    EXPECT_EQ(listed(fx::TreeArchive()
                         .file("top.ncw")
                         .file("A/B/c.ncw", "x", 4)
                         .folder("Empty")
                         .file(std::string("A/padded\0\0", 10))
                         .bytes(),
                     true),
              (std::set<std::string>{"top.ncw", "A/B/c.ncw", "A/padded"}));
    EXPECT_EQ(listed(chain(32).bytes(), true).size(), 1u);
    EXPECT_EQ(error_of(chain(33).bytes(), true), "Invalid NKR directory");
}

TEST(Archive, VersionsAndForms) {
    const std::string tree = fx::TreeArchive().file("a/b").bytes();
    EXPECT_EQ(error_of(tree, false), "Unsupported archive version/count");
    EXPECT_EQ(listed(fx::FlatArchive().file("a\\b").bytes(), true), (std::set<std::string>{"a/b"}));
    EXPECT_EQ(error_of(fx::FlatArchive().version(0x0112).bytes(), true),
              "Unsupported archive version/count");
    EXPECT_EQ(error_of(fx::FlatArchive().magic(0x5E70AC55).bytes(), true), "Invalid archive magic");
    EXPECT_EQ(error_of(fx::FlatArchive().bytes().substr(0, 21), false),
              "failed to fill whole buffer");
    // The root of a tree may not say 0x0110 in a subdirectory.
    fx::TreeArchive mixed;
    mixed.file("sub/x");
    std::string bytes = mixed.bytes();
    bytes[mixed.directory_positions().at("sub") + 4] = 0x10;
    EXPECT_EQ(error_of(bytes, true), "Invalid NKR header");
}

TEST(Archive, RecordSizes) {
    auto flat_with_size = [](uint16_t size) {
        return fx::FlatArchive()
                   .raw({std::string(size > 8 ? size - 8 : 0, 'a'), key, 2, size})
                   .bytes() +
               std::string(70000, '\0');
    };
    auto tree_with_size = [](uint16_t size) {
        return fx::TreeArchive()
                   .raw("", {std::string(size > 8 ? size - 8 : 0, 'a'), 0, 4, size})
                   .bytes() +
               std::string(70000, '\0');
    };
    for (uint16_t size : {9, 11, 65535, 8, 0}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(error_of(flat_with_size(size), false), "Invalid NKX record");
        EXPECT_EQ(error_of(tree_with_size(size), true), "Invalid record size");
    }
    for (uint16_t size : {10, 65534}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(error_of(flat_with_size(size), false), "ok");
        EXPECT_EQ(error_of(tree_with_size(size), true), "ok");
    }
    // A name that runs past the end of the file.
    EXPECT_EQ(error_of(fx::FlatArchive().raw({"ab", key, 2, 20}).bytes(), false),
              "failed to fill whole buffer");
}

TEST(Archive, PayloadPositions) {
    // One record of 12 bytes behind the header: the file is 34 bytes + padding of 6 = 40.
    auto flat_at = [](uint32_t position) {
        return fx::FlatArchive().raw({fx::utf16("ab"), position ^ key, 2, std::nullopt}).bytes() +
               std::string(6, '\0');
    };
    EXPECT_EQ(error_of(flat_at(39), false), "ok");
    EXPECT_EQ(error_of(flat_at(40), false), "NKX payload outside file");
    auto tree_at = [](uint32_t position, uint16_t kind) {
        const uint32_t value = kind == 2 ? position ^ key : position;
        return fx::TreeArchive().raw("", {fx::utf16("ab"), value, kind, std::nullopt}).bytes() +
               std::string(6, '\0');
    };
    for (uint16_t kind : {2, 4}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(error_of(tree_at(39, kind), true), "ok");
        EXPECT_EQ(error_of(tree_at(40, kind), true), "NKR payload offset outside file");
    }
}

TEST(Archive, TreeRefusals) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    const auto named = [](std::string raw_name) {
        return fx::TreeArchive().raw("", {std::move(raw_name), 0, 4, std::nullopt}).bytes();
    };
    // Two records that name the folder "a": built twice, the second time knowing its position.
    const auto two_links = [](uint32_t a) {
        return std::move(
            fx::TreeArchive().folder("a").raw("", {fx::utf16("b"), a, 1, std::nullopt}));
    };
    const auto a = static_cast<uint32_t>(two_links(0).directory_positions().at("a"));

    std::vector<Case> cases = {
        {"self loop", fx::TreeArchive().raw("", {fx::utf16("me"), 0, 1, std::nullopt}).bytes(),
         "Invalid NKR directory"},
        {"two records to one directory", two_links(a).bytes(), "Invalid NKR directory"},
        {"directory past the end",
         fx::TreeArchive().raw("", {fx::utf16("far"), 40, 1, std::nullopt}).bytes() +
             std::string(20, '\0'),
         "Invalid NKR directory"},
        {"directory position near 2^32",
         fx::TreeArchive().raw("", {fx::utf16("x"), 0xFFFFFFFF, 1, std::nullopt}).bytes(),
         "Invalid NKR directory"},
        {"unknown kind", fx::TreeArchive().raw("", {fx::utf16("x"), 0, 3, std::nullopt}).bytes(),
         "Unknown NKR record kind"},
        {"only U+0000", named(std::string("\0\0", 2)), "Invalid archive name"},
        {"dot", named(fx::utf16(".")), "Invalid archive name"},
        {"dot dot", named(fx::utf16("..")), "Invalid archive name"},
        {"slash", named(fx::utf16("a/b")), "Invalid archive name"},
        {"backslash", named(fx::utf16("Samples\\Drums\\kick.ncw")), "Invalid archive name"},
        {"inner U+0000", named(std::string("a\0\0\0b\0", 6)), "Invalid archive name"},
        {"lone surrogate", named(std::string("\x00\xD8", 2)), "Invalid archive UTF-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.bytes, true), c.expected);
    }
    EXPECT_EQ(
        error_of(fx::FlatArchive().raw({std::string("\x00\xDC", 2), key, 2, std::nullopt}).bytes(),
                 false),
        "Invalid archive UTF-16");
}

TEST(Archive, TreeLimits) {
    // 100,000 records in one directory pass; the whole tree may not hold more.
    fx::TreeArchive full;
    for (int i = 0; i < 100000; ++i)
        full.raw("", {fx::utf16("f"), 0, 4, std::nullopt});
    EXPECT_EQ(listed(full.bytes(), true), (std::set<std::string>{"f"}));

    fx::TreeArchive split;
    for (int i = 0; i < 50000; ++i)
        split.raw("a", {fx::utf16("f"), 0, 4, std::nullopt});
    for (int i = 0; i < 49999; ++i)
        split.raw("b", {fx::utf16("f"), 0, 4, std::nullopt});
    // Root: a and b (2 records) + 99,999 = 100,001 records in all.
    EXPECT_EQ(error_of(split.bytes(), true), "NKR node limit");

    std::string over = fx::TreeArchive().bytes();
    fx::TreeArchive sub;
    sub.folder("s");
    std::string bytes = sub.bytes();
    const size_t at = sub.directory_positions().at("s") + 14;
    bytes[at] = static_cast<char>(0xA1);  // 100,001 = 0x186A1
    bytes[at + 1] = static_cast<char>(0x86);
    bytes[at + 2] = 0x01;
    EXPECT_EQ(error_of(bytes, true), "Invalid NKR header");
}

TEST(Archive, NameDecoding) {
    EXPECT_EQ(MUST(archive::name(std::string("a\0b\0\0\0\0\0", 8))), "ab");
    EXPECT_EQ(MUST(archive::name(std::string("a\0b", 3))), "a");  // odd last byte ignored
    EXPECT_EQ(MUST(archive::name("")), "");
    EXPECT_FALSE(archive::name(std::string("\x00\xD8\x41\x00", 4)));
}

TEST(Archive, DescriptorFilesReadThroughABuffer) {
    vantoria_test::TempDir dir;
    fx::FlatArchive flat;
    for (int i = 0; i < 5000; ++i)
        flat.file("Samples\\s" + std::to_string(i) + ".ncw");
    const std::string bytes = flat.bytes();
    vantoria_test::write_file(dir / "a.nkx", bytes);

    archive::DescriptorFile file(UniqueFd(::open((dir / "a.nkx").c_str(), O_RDONLY | O_CLOEXEC)));
    const auto entries = MUST(archive::names(file, false));
    EXPECT_EQ(entries.size(), 5000u);
    EXPECT_TRUE(entries.contains("Samples/s4999.ncw"));
    // 5,000 records (~300 KB of directory) take a handful of reads, not two per record.
    EXPECT_LT(file.system_calls(), 20u);

    archive::DescriptorFile folder(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC)));
    const auto refused = archive::names(folder, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              std::string(std::strerror(EISDIR)) + " (os error " + std::to_string(EISDIR) + ")");
}

TEST(Archive, ReadIsExact) {
    archive::MemoryFile file("abcdef");
    EXPECT_EQ(MUST(archive::read(file, 4)), "abcd");
    EXPECT_EQ(MUST(archive::read(file, 0)), "");
    const auto rest = archive::read(file, 3);
    ASSERT_FALSE(rest);
    EXPECT_EQ(rest.error().text(), "failed to fill whole buffer");
}

}  // namespace
