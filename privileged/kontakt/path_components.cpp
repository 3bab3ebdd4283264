#include "privileged/kontakt/path_components.hpp"

namespace vantoria_desktop::kontakt {

PathComponents split_path(std::string_view path) {
    PathComponents result;
    result.absolute = path.starts_with('/');
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(pos, end - pos);
        // A leading "." of a relative path stays; elsewhere "." adds nothing.
        bool leading = !result.absolute && result.names.empty() && pos == 0;
        if (!name.empty() && (name != "." || leading)) result.names.push_back(name);
        pos = end + 1;
    }
    return result;
}

std::string absolute_prefix(const PathComponents& components, size_t count) {
    if (count == 0) return "/";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += '/';
        out += components.names[i];
    }
    return out;
}

}  // namespace vantoria_desktop::kontakt
