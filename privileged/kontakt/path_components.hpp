#pragma once
// How paths are taken apart: repeated slashes and a trailing slash are ignored and "." is
// dropped, so "/a//./b/" has the components "a" and "b". ".." is kept as it stands.
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_desktop::kontakt {

struct PathComponents {
    bool absolute = false;
    std::vector<std::string_view> names;  // views into the split path
};

PathComponents split_path(std::string_view path);

// "/" followed by the first `count` names joined with "/" ("/" itself for none).
std::string absolute_prefix(const PathComponents& components, size_t count);

}  // namespace vantoria_desktop::kontakt
