/*
 * Answers questions about paths from their text alone, keeping no state. Most answers rest on one
 * way of splitting: `components` drops empty and "." names, `prefix` joins names again, and
 * `last_name` and `first_name` scan by the same rule without a list. `segments` instead keeps
 * every piece for stricter checks. Returned views point into the caller's text, which must outlive
 * them.
 */
#include "core/src/paths/paths.hpp"

namespace vantoria_core::paths {
namespace {

// Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass through unchanged,
// whatever the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Components components(std::string_view path) {
    Components result;
    result.absolute = path.starts_with('/');
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") result.names.push_back(name);
        // Without a further slash this moves past the end of the text, which ends the loop.
        at = end + 1;
    }
    return result;
}

// `count` must not exceed the number of names, as the index is not checked.
std::string Components::prefix(size_t count) const {
    if (count == 0) return absolute ? "/" : ".";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (absolute || i > 0) out += '/';
        out += names[i];
    }
    return out;
}

std::optional<std::string> parent(std::string_view path) {
    Components parts = components(path);
    // Dropping a final ".." would not go up: "a/.." would give "a", which is not the folder
    // holding it.
    if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
    return parts.prefix(parts.names.size() - 1);
}

// The names as `components` finds them, without building the list: these two are asked of
// every file of a library's inventory.
std::string_view last_name(std::string_view path) {
    // `end` is one past the candidate name. For "a/b/" the first pass finds an empty name after
    // the slash at 3, and the second takes "b" between 1 and 3.
    for (size_t end = path.size(); end > 0;) {
        const size_t slash = path.rfind('/', end - 1);
        const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") return name;
        // Must come before `end = slash`, which would otherwise set `end` to npos and keep the
        // loop running for a path such as ".".
        if (slash == std::string_view::npos) break;
        end = slash;
    }
    return {};
}

std::string_view first_name(std::string_view path) {
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(at, end - at);
        if (!name.empty() && name != ".") return name;
        at = end + 1;
    }
    return {};
}

std::string join(std::string_view base, std::string_view name) {
    if (base.empty()) return std::string(name);
    size_t end = base.find_last_not_of('/');
    // A base of slashes alone has no other character, so it is cut to nothing and the slash added
    // next becomes the root.
    std::string out(base.substr(0, end == std::string_view::npos ? 0 : end + 1));
    out += '/';
    out += name;
    return out;
}

bool inside(std::string_view path, std::string_view folder) {
    // `components` reads "" like ".", a relative path without names, which would otherwise contain
    // every relative path.
    if (path.empty() || folder.empty()) return false;
    Components inner = components(path);
    Components outer = components(folder);
    if (inner.absolute != outer.absolute || outer.names.size() > inner.names.size()) return false;
    for (size_t i = 0; i < outer.names.size(); ++i)
        if (inner.names[i] != outer.names[i]) return false;
    return true;
}

std::optional<std::string> relative(std::string_view path, std::string_view folder) {
    if (!inside(path, folder)) return std::nullopt;
    Components inner = components(path);
    // `inside` has shown that the leading names match, so skipping as many as the folder has is
    // enough.
    const size_t skipped = components(folder).names.size();
    std::string out;
    for (size_t i = skipped; i < inner.names.size(); ++i) {
        if (i > skipped) out += '/';
        out += inner.names[i];
    }
    return out;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> found;
    size_t start = 0;
    // Each slash closes one segment and the rest is added after the loop, so two slashes give
    // three segments and "" gives one empty segment.
    for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
        found.push_back(path.substr(start, slash - start));
    found.push_back(path.substr(start));
    return found;
}

bool has_dot_segment(std::string_view path, DotSegments refused) {
    for (std::string_view segment : segments(path))
        if (segment == ".." || (segment == "." && refused == DotSegments::any)) return true;
    return false;
}

std::string_view extension(std::string_view path) {
    std::string_view name = last_name(path);
    size_t dot = name.rfind('.');
    // A dot at the end also gives "", since nothing follows it.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool has_extension(std::string_view path, std::string_view wanted) {
    return equal_ignoring_ascii_case(extension(path), wanted);
}

bool is_instrument(std::string_view path) {
    // Invalid UTF-8 could never compare equal to this ASCII name, so the bytes can be compared.
    return equal_ignoring_ascii_case(first_name(path), "instruments") && has_extension(path, "nki");
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths also keep `b[i]` in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace vantoria_core::paths
