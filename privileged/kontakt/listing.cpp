#include "privileged/kontakt/listing.hpp"

#include <utility>

#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"

namespace vantoria_privileged::kontakt {

std::optional<std::vector<std::string>> entry_names(const std::string& folder) {
    auto names = vantoria_core::files::entry_names(folder);
    return names ? std::optional(std::move(*names)) : std::nullopt;
}

bool has_nicnt_extension(std::string_view name) {
    return vantoria_core::paths::has_extension(name, "nicnt");
}

}  // namespace vantoria_privileged::kontakt
