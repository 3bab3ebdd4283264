#pragma once
// The built-in web files, served to the web view over the private scheme `vt` and read by the
// controller ("catalog.js", the product pictures). Nothing of the interface is read from disk.
#include <optional>
#include <span>
#include <string_view>

namespace vantoria_desktop::bundled {

using Bytes = std::span<const unsigned char>;

// The file's bytes (a view of the built-in data), or nothing for a path outside the table.
// Paths are relative, without a leading "/", and compared exactly.
std::optional<Bytes> asset(std::string_view path);

// The content type chosen by the path's suffix, case-sensitively.
std::string_view content_type(std::string_view path);

// The answer to one request of the scheme, given the path of its address (without query and
// fragment; an empty path counts as "/"). A 404 carries the body "Not found" and no headers.
struct Answer {
    int status;
    std::optional<std::string_view> content_type;
    Bytes body;
};
Answer answer(std::string_view path);

// The path of an address: what follows the scheme and host, without query and fragment; "/"
// when that is empty ("vt://localhost/a.js?x" gives "/a.js", "vt://localhost" gives "/").
std::string_view path_of(std::string_view address);

}  // namespace vantoria_desktop::bundled
