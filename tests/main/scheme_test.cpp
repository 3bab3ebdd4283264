/*
 * Sends a table of addresses through the bundled-file server and compares status, content type and
 * body with the picture fetched directly by path, then checks the script that tells the page the
 * system language.
 */
#include <gtest/gtest.h>

#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/main/shell.hpp"

namespace vantoria_test {
namespace {

// Host, query, fragment and a doubled leading slash do not change which file is found. Letter case
// does, and a .. segment is not resolved: assets/../assets/4.png gives 404 although it would
// resolve to the picture.
TEST(Scheme, AnswersFromTheBuiltInFiles) {
    auto picture = vantoria_desktop::bundled::asset("assets/4.png");
    ASSERT_TRUE(picture);
    struct Case {
        const char* address;
        int status;
        // Empty for the 404 rows: a reply without a file carries no type.
        std::optional<std::string> type;
    } cases[] = {
        {"vt://localhost/assets/4.png", 200, "image/png"},
        {"vt://localhost/assets/4.png?x=1#f", 200, "image/png"},
        {"vt://localhost//assets/4.png", 200, "image/png"},
        {"vt://otherhost/assets/4.png", 200, "image/png"},
        {"vt://localhost/", 404, std::nullopt},
        {"vt://localhost", 404, std::nullopt},
        {"vt://localhost/Assets/4.png", 404, std::nullopt},
        {"vt://localhost/assets/10.png", 404, std::nullopt},
        {"vt://localhost/assets/../assets/4.png", 404, std::nullopt},
        {"vt://localhost/missing.js", 404, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto reply = vantoria_desktop::serve_bundled(c.address);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, c.type);
        std::string body(reinterpret_cast<const char*>(reply.body.data()), reply.body.size());
        if (c.status == 200) {
            EXPECT_EQ(reply.body.data(), picture->data());  // served in place, not copied
            EXPECT_EQ(reply.body.size(), picture->size());
        } else {
            EXPECT_EQ(body, "Not found");
        }
    }
}

TEST(Scheme, LanguageScriptIsOneJsonString) {
    EXPECT_EQ(vantoria_desktop::language_script("es"), "window.VT_SYSTEM_LANGUAGE = \"es\";");
}

}  // namespace
}  // namespace vantoria_test
