#include "privileged/kontakt/listing.hpp"

#include <utility>

#include "core/src/files/files.hpp"

namespace vantoria_desktop::kontakt {
namespace {

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<std::vector<std::string>> entry_names(const std::string& folder) {
    auto names = vantoria_core::files::entry_names(folder);
    return names ? std::optional(std::move(*names)) : std::nullopt;
}

std::string_view extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool has_nicnt_extension(std::string_view name) {
    std::string_view ext = extension(name);
    if (ext.size() != 5) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (ascii_lower(ext[i]) != "nicnt"[i]) return false;
    return true;
}

}  // namespace vantoria_desktop::kontakt
