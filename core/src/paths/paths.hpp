#pragma once
// What a path says by its text alone: its names, its parent, a path joined below a folder,
// whether it lies inside a folder, its extension. Nothing here looks at the file system.
//
// Every answer reads a path the same way: repeated slashes count as one, trailing slashes are
// ignored, "." adds nothing and ".." is a name like any other (it is not resolved), so callers
// that compare places pass canonical paths.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_core::paths {

// A path taken apart: "/a//./b/" is absolute with the names "a" and "b".
struct Components {
    bool absolute = false;
    std::vector<std::string_view> names;  // views into the path taken apart

    // The path of the first `count` names: "/a/b" ("/" for none) when absolute, "a/b" ("."
    // for none) when relative.
    std::string prefix(size_t count) const;
};
Components components(std::string_view path);

// The path of the folder holding `path`: "/a/b/" -> "/a", "/a" -> "/", "a" -> ".",
// "//a//b//" -> "/a". Nothing for a path without a last name to take away: "/", "", "." and a
// path whose last name is "..".
std::optional<std::string> parent(std::string_view path);

// The last name of `path` ("b" for "/a/b/"), or "" when it has none ("/", "", ".").
std::string_view last_name(std::string_view path);

// The first name of `path` ("a" for "./a/b" and "/a/b"), or "" when it has none.
std::string_view first_name(std::string_view path);

// `name` below `base` with one slash between them: ("/x/", "a") -> "/x/a", ("/", "a") -> "/a".
// An empty base is no base: ("", "a") -> "a".
std::string join(std::string_view base, std::string_view name);

// Whether `path` is `folder` or lies below it, name by name: "/a/b" is inside "/a/" and "/a",
// not inside "/ab"; an absolute path is never inside a relative one, nor the reverse, and
// nothing is inside "" or is "" inside anything.
bool inside(std::string_view path, std::string_view folder);

// `path` below `folder`: the names that follow the folder's, joined by one slash
// ("/a/b//c/" below "/a" -> "b/c"; "/a" below "/a/" -> ""). Nothing when `path` is not inside
// `folder` as `inside` decides.
std::optional<std::string> relative(std::string_view path, std::string_view folder);

// Every text between two slashes of `path`, empty ones included: "/a//b/" -> "", "a", "", "b",
// "". This is how the checks of a path from outside read it, where `components` would forgive
// what they refuse.
std::vector<std::string_view> segments(std::string_view path);

// The dot segments a check refuses: "." and ".." where a path from outside is read as it stands,
// or ".." alone where the path is split into its folders and a "." names the folder it stands in.
enum class DotSegments { any, parent };

// Whether a segment of `path` is "." or ".." (or with DotSegments::parent, ".."): "a/./b",
// "../a" and "a/.." have one, "a/.b/c..", "a//b" have none; "a/./b" has no parent segment.
bool has_dot_segment(std::string_view path, DotSegments refused = DotSegments::any);

// The extension of the last name, after its last "." unless that dot begins the name:
// "a/Kit.NKI" -> "NKI", "a/.nki" and "a.b/c" -> "". "" when there is none.
std::string_view extension(std::string_view path);

// Whether the extension of `path` is `wanted`, ASCII letters compared without case.
bool has_extension(std::string_view path, std::string_view wanted);

// Whether `path`, relative to a library's folder, names one of its instruments: its first name
// is "instruments" and its extension "nki", ASCII letters compared without case
// ("INSTRUMENTS/a/Kit.Nki"; not "Instruments/.nki", a hidden file whose name has no extension,
// nor "Samples/a.nki").
bool is_instrument(std::string_view path);

// Whether two texts are equal, ASCII letters compared without case (other bytes as they are).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vantoria_core::paths
