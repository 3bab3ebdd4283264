/*
 * Compares the bundled UI files with the ui folder of the source tree and checks how requests for
 * them are answered. A request passes through three steps: path_of takes the path from an address,
 * answer trims its leading slashes, and asset looks up the rest by exact name. content_type goes
 * by the suffix of the path. Files absent from the source tree are expected to be absent from the
 * bundle too.
 */
#include "desktop/src/bundled/bundled.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

using namespace vantoria_desktop::bundled;

namespace {

const std::filesystem::path ui_folder = std::filesystem::path(VT_SOURCE_DIR) / "ui";

// Takes the length from the view, so zero bytes inside a PNG do not cut the text short.
std::string text(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

TEST(Bundled, HoldsExactlyTheFilesOfTheTableThatExist) {
    std::vector<std::string> table = {"index.html", "i18n.js",   "translations.js",
                                      "catalog.js", "style.css", "assets/vantoria.png"};
    for (const char* name :
         {"commands", "helpers", "catalogue", "drawer", "dialogs", "dock", "account", "start"})
        table.push_back(std::string("app/") + name + ".js");
    for (int n = 1; n <= 9; ++n)
        table.push_back("assets/" + std::to_string(n) + ".png");
    for (const auto& path : table) {
        SCOPED_TRACE(path);
        auto bytes = asset(path);
        // Works both ways: a file on disk must be bundled, and one missing on disk must give no
        // value.
        ASSERT_EQ(bytes.has_value(), std::filesystem::exists(ui_folder / path));
        if (bytes) {
            EXPECT_EQ(text(*bytes), vantoria_test::read_file(ui_folder / path));
        }
    }
    // Names match exactly: asset itself neither trims a slash nor ignores case.
    EXPECT_FALSE(asset("assets/10.png"));
    EXPECT_FALSE(asset("/assets/1.png"));
    EXPECT_FALSE(asset("Assets/1.png"));
}

// Suffixes are compared with their case, and whatever is not listed, even .json or an empty path,
// falls back to application/octet-stream.
TEST(Bundled, ContentTypeBySuffix) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"}, {"style.css", "text/css"},
        {"app/start.js", "text/javascript"},        {"assets/4.png", "image/png"},
        {"a.PNG", "application/octet-stream"},      {"", "application/octet-stream"},
        {"x.json", "application/octet-stream"},     {"page.htm", "application/octet-stream"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(content_type(c.path), c.type);
    }
}

TEST(Bundled, AnswersByTrimmedPathAnd404WithoutContentType) {
    // The 200 rows need this file, and the pointer comparison below dereferences its lookup.
    ASSERT_TRUE(asset("assets/4.png")) << "the product pictures are part of the table";
    struct Case {
        const char* path;
        int status;
    } cases[] = {{"/assets/4.png", 200},
                 {"//assets/4.png", 200},
                 {"assets/4.png", 200},
                 {"", 404},
                 {"/", 404},
                 {"/Index.html", 404},
                 {"/assets/10.png", 404},
                 {"/assets/../index.html", 404},
                 {"/assets/%34.png", 404},
                 {"/nothing.js", 404}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Paths are not decoded or resolved: `%34` stays as written and `..` is just part of a
        // name the table lacks.
        Answer got = answer(c.path);
        EXPECT_EQ(got.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(got.content_type, "image/png");
            // Equal addresses prove that the answer points at the asset's own bytes.
            EXPECT_EQ(got.body.data(), asset("assets/4.png")->data());  // no copy
        } else {
            EXPECT_EQ(got.content_type, std::nullopt);
            EXPECT_EQ(text(got.body), "Not found");
        }
    }
    // The page may be absent from the source tree, in which case there is nothing to check.
    if (asset("index.html")) {
        EXPECT_EQ(answer("/index.html").content_type, "text/html; charset=utf-8");
    }
}

// Scheme, host, query and fragment are dropped, and an address without a path gives "/". Doubled
// slashes survive path_of and are trimmed later by answer.
TEST(Bundled, AddressesServeByTheirPathAlone) {
    struct Case {
        const char* address;
        const char* path;
        int status;
    } cases[] = {
        {"vt://localhost/assets/4.png", "/assets/4.png", 200},
        {"vt://localhost/assets/4.png?lang=es#top", "/assets/4.png", 200},
        {"vt://localhost//assets/4.png", "//assets/4.png", 200},
        {"vt://otherhost/assets/4.png", "/assets/4.png", 200},
        {"vt://localhost/", "/", 404},
        {"vt://localhost", "/", 404},
        {"vt://localhost?x=1", "/", 404},
        {"vt://localhost/Index.html", "/Index.html", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(path_of(c.address), c.path);
        EXPECT_EQ(answer(path_of(c.address)).status, c.status);
    }
}
