#include "core/src/container/container.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/src/binary/binary.hpp"
#include "core/src/fastlz/fastlz.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_core;
namespace nki = vantoria_test::formats::nki;
using vantoria_test::formats::put32;
using vantoria_test::formats::put64;

// A transform from a function, counting its calls.
struct Lambda : container::Transform {
    std::function<Result<std::string>(std::string_view)> fn;
    int calls = 0;
    explicit Lambda(std::function<Result<std::string>(std::string_view)> f) : fn(std::move(f)) {}
    Result<std::string> operator()(std::string_view preset) override {
        ++calls;
        return fn(preset);
    }
};

Lambda identity() {
    return Lambda([](std::string_view p) -> Result<std::string> { return std::string(p); });
}

std::string error_of(std::string_view file) {
    Lambda same = identity();
    auto result = container::rewrite_preset(file, same);
    return result ? "ok" : result.error().text();
}

const std::string preset = "PRESET-BYTES-0123456789";

// The root item with the patch header and `children`, checksums set for `preset`.
std::string file_with(const std::vector<nki::Child>& children) {
    return nki::with_checksums(nki::item(nki::frame(20, nki::patch_header_frame(), "R"), children),
                               preset);
}

TEST(Container, IdentityRebuildIsByteIdentical) {
    const std::string file = nki::instrument(preset);
    Lambda same = identity();
    EXPECT_EQ(MUST(container::rewrite_preset(file, same)), file);
    EXPECT_EQ(same.calls, 1);

    // A stored subtree and children with both domain tags.
    const std::string stored =
        file_with({{nki::item(nki::stored_subtree(nki::item(nki::preset_frame(preset)))), "4KIN"},
                   {nki::item(nki::frame(7, nki::terminal(), "payload")), "DSIN"}});
    EXPECT_EQ(MUST(container::rewrite_preset(stored, same)), stored);
}

// The decoded item of the first compressed subtree in `file`.
std::string first_subtree(const std::string& file) {
    const size_t at = file.find("SUB!\x01");
    const uint32_t decoded = *binary::u32(file, at + 5);
    const uint32_t encoded = *binary::u32(file, at + 9);
    return MUST(fastlz::decode(std::string_view(file).substr(at + 13, encoded), decoded));
}

TEST(Container, CompressedSubtreesAreDecodedAndEncodedAgain) {
    // A stream made of literals only: valid, but not what our encoder writes.
    const std::string inner = nki::item(nki::frame(40, nki::preset_frame(preset), "STACK"));
    std::string literal_stream;
    for (size_t at = 0; at < inner.size(); at += 32) {
        const std::string run = inner.substr(at, 32);
        literal_stream += static_cast<char>(run.size() - 1);
        literal_stream += run;
    }
    const std::string file =
        file_with({{nki::item(nki::compressed_subtree(inner, literal_stream)), "DSIN"}});
    Lambda same = identity();
    const std::string out = MUST(container::rewrite_preset(file, same));
    EXPECT_NE(out, file);
    EXPECT_LT(out.size(), file.size());
    EXPECT_EQ(first_subtree(out), inner);
    EXPECT_NE(out.find("SUB!\x01"), std::string::npos);  // the flag byte stays
    EXPECT_NE(out.find("TAIL"), std::string::npos);      // bytes after the stream stay
}

TEST(Container, LongerAndShorterPresetsFixEveryLength) {
    for (const std::string& fresh : {preset + "-AND-SOME-MORE", std::string("P")}) {
        SCOPED_TRACE(fresh.size());
        Lambda change([&](std::string_view) -> Result<std::string> { return fresh; });
        // Built afresh around the new preset, the file must come out byte for byte the same:
        // every enclosing length and the preset length moved by the difference, the CRC is
        // that of the new preset and the MD5 covers it.
        const std::string plain = MUST(container::rewrite_preset(nki::instrument(preset), change));
        EXPECT_EQ(plain, nki::instrument(fresh));
        EXPECT_EQ(plain.size() + preset.size(), nki::instrument(preset).size() + fresh.size());

        const std::string packed =
            MUST(container::rewrite_preset(nki::instrument(preset, true), change));
        EXPECT_EQ(first_subtree(packed), first_subtree(nki::instrument(fresh, true)));
        EXPECT_EQ(*binary::u64(packed, 0), packed.size());
        EXPECT_EQ(packed, nki::with_checksums(packed, fresh));
    }
}

TEST(Container, ChecksumsMatchAnIndependentComputation) {
    std::string file = nki::instrument(preset);
    const size_t header = nki::patch_header_position(file);
    // Spoil both checksums; the rebuild puts them right again.
    file[header + 182] ^= 0x55;
    file[header + 170] ^= 0x55;
    Lambda same = identity();
    EXPECT_EQ(MUST(container::rewrite_preset(file, same)), nki::instrument(preset));
}

TEST(Container, TheLastMarkerDecides) {
    // A second patch header later in the file: only that one is renewed.
    const std::string file = file_with({{nki::item(nki::preset_frame(preset)), "DSIN"},
                                        {nki::item(nki::patch_header_frame()), "DSIN"}});
    const size_t last = nki::patch_header_position(file);
    const size_t first = file.find(std::string_view("\x1A\x63\x37\xEA", 4)) - 10;
    ASSERT_LT(first, last);
    std::string spoiled = file;
    spoiled[first + 182] = 0x11;
    Lambda same = identity();
    const std::string out = MUST(container::rewrite_preset(spoiled, same));
    EXPECT_EQ(out[first + 182], 0x11);
    EXPECT_EQ(out, nki::with_checksums(spoiled, preset));
}

TEST(Container, PresetCounts) {
    const std::string two = file_with({{nki::item(nki::preset_frame(preset)), "DSIN"},
                                       {nki::item(nki::preset_frame(preset)), "DSIN"}});
    Lambda same = identity();
    EXPECT_EQ(container::rewrite_preset(two, same).error().text(), "Expected one preset payload");
    EXPECT_EQ(same.calls, 2);

    Lambda none = identity();
    const std::string zero = file_with({});
    EXPECT_EQ(container::rewrite_preset(zero, none).error().text(), "Expected one preset payload");
    EXPECT_EQ(none.calls, 0);

    Lambda refuse([](std::string_view) -> Result<std::string> { return fail("no thanks"); });
    EXPECT_EQ(container::rewrite_preset(nki::instrument(preset), refuse).error().text(),
              "no thanks");
}

// An item with `children` whose child count field says `count`.
std::string item_with_count(uint32_t count) {
    std::string body = nki::item_header() + nki::terminal();
    put32(body, 1);
    put32(body, count);
    return nki::block(body);
}

// A chain of `depth` + 1 items that hold only terminal frames.
std::string nested_items(int depth) {
    std::string inner = nki::item(nki::terminal());
    for (int i = 0; i < depth; ++i)
        inner = nki::item(nki::terminal(), {{inner, "DSIN"}});
    return inner;
}

std::string nested_frames(int depth) {
    std::string frames = nki::preset_frame(preset);
    for (int i = 0; i < depth; ++i)
        frames = nki::frame(50, frames, "");
    return frames;
}

TEST(Container, Refusals) {
    // The item header is carried over unread, so it can hold a marker at file position 9.
    const std::string marker_at_9 = [&] {
        std::string header = nki::item_header();
        header.replace(1, 4, "\x1A\x63\x37\xEA");
        std::string body = header + nki::preset_frame(preset);
        put32(body, 1);
        put32(body, 0);
        return nki::block(body);
    }();
    const std::string holder = nki::item(nki::preset_frame(preset));
    auto root_plus = [&](std::string_view extra_payload) {
        return nki::item(nki::frame(20, nki::terminal(), extra_payload), {{holder, "DSIN"}});
    };
    const std::string header_too_late = [&] {
        std::string frame_payload = std::string(10, 'h') + std::string("\x1A\x63\x37\xEA", 4);
        return root_plus(frame_payload);
    }();
    std::string trailing_child =
        nki::item(nki::preset_frame(preset), {{nki::item(nki::terminal()), "DSIN"}});
    trailing_child.insert(trailing_child.size(), "!");
    trailing_child.replace(0, 8, [&] {
        std::string l;
        put64(l, trailing_child.size());
        return l;
    }());

    std::string short_frame_item = nki::item_header();
    short_frame_item += nki::block("DSIN1234567");  // body of 11 bytes
    short_frame_item += std::string(8, '\0');

    std::string preset_too_long = nki::preset_frame(preset);
    preset_too_long[8 + 12 + 24 + 12] = 0x7F;  // the preset length field

    struct Case {
        const char* name;
        std::string file;
        const char* expected;
    };
    const Case cases[] = {
        {"extra byte after the root", nki::instrument(preset) + "x", "Invalid NIItem"},
        {"item body under 40 bytes", nki::block(std::string(39, 'i')), "Invalid NIItem"},
        {"child count 100,001", file_with({{item_with_count(100001), "DSIN"}}),
         "Child count limit"},
        {"missing children", file_with({{item_with_count(2), "DSIN"}}), "Truncated input"},
        {"byte after the last child", file_with({{trailing_child, "DSIN"}}),
         "Trailing NIItem bytes"},
        {"stored subtree with bytes over",
         file_with({{nki::item(nki::stored_subtree(holder + "zz")), "DSIN"}}), "Invalid NIItem"},
        {"subtree payload of 4 bytes",
         file_with({{nki::item(nki::frame(115, nki::terminal(), "SUB!")), "DSIN"}}),
         "Truncated subtree"},
        {"short data frame", file_with({{nki::block(short_frame_item), "DSIN"}}), "Invalid NIData"},
        {"preset length past the payload", file_with({{nki::item(preset_too_long), "DSIN"}}),
         "Truncated input"},
        {"no marker", nki::item(nki::frame(20, nki::terminal(), "no header"), {{holder, "DSIN"}}),
         "BPatch header missing"},
        {"marker at 9", marker_at_9, "Invalid header offset"},
        {"header past the end", header_too_late, "Truncated input"},
        // The child of the root is at depth 1, so the chain's last item is at 1 + n.
        {"item at depth 64", file_with({{holder, "DSIN"}, {nested_items(63), "DSIN"}}),
         "Data depth limit"},
        // An item at depth 1 with a stack of 62 frames around the preset frame and its
        // terminal: the terminal is at depth 2 + 62 + 1 = 65.
        {"frames 65 deep", file_with({{nki::item(nested_frames(62)), "DSIN"}}), "Data depth limit"},
        {"invalid block size", std::string(8, '\0') + std::string(60, 'x'), "Invalid block size"},
        {"too large", std::string((128u << 20) + 1, '\0'), "NKI size limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(c.file), c.expected);
    }
    // An item at depth 63 (its frame at 64) is still fine.
    EXPECT_EQ(error_of(file_with({{holder, "DSIN"}, {nested_items(62), "DSIN"}})), "ok");
    EXPECT_EQ(error_of(file_with({{nki::item(nested_frames(61)), "DSIN"}})), "ok");
}

TEST(Container, ItemCountLimit) {
    // Depth alone never reaches the tree limit first (a frame one deeper fails before), but the
    // number of items does: the root, the preset holder, two parents and their children.
    auto parent_of = [](int children) {
        return nki::item(nki::terminal(),
                         std::vector<nki::Child>(children, {nki::item(nki::terminal()), "DSIN"}));
    };
    const std::string holder = nki::item(nki::preset_frame(preset));
    EXPECT_EQ(error_of(file_with(
                  {{holder, "DSIN"}, {parent_of(99998), "DSIN"}, {parent_of(99998), "DSIN"}})),
              "ok");  // 200,000 items
    EXPECT_EQ(error_of(file_with(
                  {{holder, "DSIN"}, {parent_of(99998), "DSIN"}, {parent_of(99999), "DSIN"}})),
              "NKI tree limit");
}

TEST(Container, SubtreeLimits) {
    const std::string inner = nki::item(nki::preset_frame(preset));
    auto claimed = [&](uint32_t decoded, uint32_t encoded) {
        std::string payload = std::string("SUB!") + '\1';
        put32(payload, decoded);
        put32(payload, encoded);
        return nki::item(nki::frame(115, nki::terminal(), payload + "xyz"));
    };
    // 256,000,000 passes the limit (and then fails to decode); one more does not.
    EXPECT_EQ(error_of(file_with({{claimed(256000000, 3), "DSIN"}})),
              "Unsupported compressed subtree");
    EXPECT_EQ(error_of(file_with({{claimed(256000001, 3), "DSIN"}})), "Subtree memory limit");
    EXPECT_EQ(error_of(file_with({{claimed(10, 256000001), "DSIN"}})), "Subtree memory limit");
    EXPECT_EQ(error_of(file_with({{claimed(10, 4), "DSIN"}})), "Truncated input");
    EXPECT_EQ(error_of(file_with({{nki::item(nki::compressed_subtree(inner, "\x40xx")), "DSIN"}})),
              "Unsupported compressed subtree");
}

TEST(Container, Put32) {
    std::string out;
    EXPECT_TRUE(container::put32(out, 0xFFFFFFFFu));
    EXPECT_EQ(out, "\xFF\xFF\xFF\xFF");
    EXPECT_EQ(container::put32(out, uint64_t{1} << 32).error().text(), "Size overflow");
}

}  // namespace
