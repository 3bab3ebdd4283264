// One table of odd paths through every check that refuses "." or ".." segments: each answers
// by its policy alone, any dot segment (a path read as it stands) or ".." alone (a path split
// into its folders), with the same paths::has_dot_segment.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/src/authorization/authorization.hpp"
#include "core/src/indexing/rewrite.hpp"
#include "core/src/paths/paths.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/platform/plist/plist.hpp"
#include "privileged/references/references.hpp"

namespace {

namespace paths = vantoria_core::paths;

const std::string_view odd_paths[] = {
    "a",       "a/b",     ".",        "..",    "./a",      "../a",     "a/.", "a/..",
    "a/./b",   "a/../b",  "a//b",     "a/",    ".a",       "a.",       "..a", "a..",
    "...",     "a/.../b", "a/.b/c..", ".//a",  "a/.//",    "./",       "../", " ..",
    "a/.. /b", "%2E%2E",  "a\\..\\b", "..\\a", ".a/..b/.", "a/b/c/..",
};

// The text of a failure, or "" for a success.
template <class T>
std::string refusal(const vantoria_core::Result<T>& result) {
    return result ? std::string() : result.error().text();
}

bool has_empty_segment(std::string_view path) {
    for (std::string_view segment : paths::segments(path))
        if (segment.empty()) return true;
    return false;
}

TEST(DotSegments, EveryCheckAnswersTheOddPathsByItsPolicy) {
    for (std::string_view path : odd_paths) {
        SCOPED_TRACE(std::string(path));
        const bool any = paths::has_dot_segment(path);
        const bool parent = paths::has_dot_segment(path, paths::DotSegments::parent);

        // Paths split into their folders: a "." names the folder it stands in.
        const std::string absolute = "/vt-no-such-folder/" + std::string(path);
        EXPECT_EQ(
            refusal(vantoria_privileged::kontakt::safe(absolute, false)) == "Caminho inválido.",
            parent);
        EXPECT_EQ(refusal(vantoria_privileged::kontakt::hfs(absolute, "Macintosh HD")) ==
                      "Caminho HFS inválido.",
                  parent);
        EXPECT_EQ(refusal(vantoria_desktop::platform::plist::system_tool().read(absolute, "k")) ==
                      "Caminho inválido",
                  parent);
        // An instrument's path inside its library may not start at ".".
        const bool from_here = paths::segments(path).front() == ".";
        EXPECT_EQ(
            refusal(vantoria_core::indexing::rewrite(
                "", "/vt-no-such-folder", std::string(path))) == "Invalid relative instrument path",
            parent || from_here);

        // Paths read as they stand.
        EXPECT_EQ(vantoria_core::authorization::path_valid("/Library/" + std::string(path)),
                  !any && !has_empty_segment(path));
        if (std::string_view(path).find_first_of("/\\") == std::string_view::npos) {
            EXPECT_EQ(refusal(vantoria_desktop::references::native_records_absent(
                          std::string(path))) == "Nome de biblioteca inválido.",
                      any);
        }
    }
}

}  // namespace
