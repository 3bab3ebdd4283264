/*
 * Answers requests for the built-in files from memory. An address is first reduced to its path by
 * path_of; answer then strips the leading slashes, looks the rest up through asset and labels a
 * hit by its suffix, while a miss becomes a 404.
 */
#include "desktop/src/bundled/bundled.hpp"

#include <algorithm>

#include "embedded/ui.hpp"

namespace vantoria_desktop::bundled {

namespace {

constexpr std::string_view not_found = "Not found";

}  // namespace

std::optional<Bytes> asset(std::string_view path) {
    auto file = vantoria_core::embed::find(vantoria_embedded::ui(), path);
    if (!file) return std::nullopt;
    return file->bytes;
}

std::string_view content_type(std::string_view path) {
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    if (path.ends_with(".png")) return "image/png";
    return "application/octet-stream";
}

Answer answer(std::string_view path) {
    while (path.starts_with('/'))
        path.remove_prefix(1);
    if (auto bytes = asset(path)) return {200, content_type(path), *bytes};
    // The body views a constant with static storage, so it stays valid after the return.
    return {404,
            std::nullopt,
            {reinterpret_cast<const unsigned char*>(not_found.data()), not_found.size()}};
}

std::string_view path_of(std::string_view address) {
    if (size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
        // With no slash, query or fragment after the host the search gives npos; min turns that
        // into removing everything, since remove_prefix past the end is undefined.
        address.remove_prefix(std::min(address.find_first_of("/?#"), address.size()));
    }
    address = address.substr(0, address.find_first_of("?#"));
    return address.empty() ? "/" : address;
}

}  // namespace vantoria_desktop::bundled
