#include "desktop/src/kontakt/identity.hpp"

#include <sys/stat.h>

#include "core/src/files/files.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/discover.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "privileged/kontakt/listing.hpp"

namespace vantoria_desktop::kontakt {

Identity Identity::of(const vantoria_core::registration::Hints& hints) {
    return {hints.name, hints.hu, hints.jdx};
}

Identity Identity::of(const vantoria_core::registration::Metadata& record) {
    return {record.name, record.hu, record.jdx};
}

bool Identity::matches(const vantoria_core::registration::Hints& hints) const {
    if (name.empty()) return true;
    return hints.name == name && (!hu || *hu == hints.hu) && (!jdx || *jdx == hints.jdx);
}

Result<void> holds(const std::string& folder, const Identity& library) {
    TRY(library_at_top(
        folder, [&](const std::string&, const auto& hints) { return library.matches(hints); }));
    auto canonical = TRY(vantoria_core::files::real_folder_path(folder));
    auto hints = discover_in(canonical);
    if (hints && !library.matches(*hints))
        return vantoria_core::fail(naming(other_library_message + hints->name, folder));
    return {};
}

std::optional<std::string> library_at(const std::string& folder) {
    auto names = vantoria_privileged::kontakt::entry_names(folder);
    if (!names) return std::nullopt;
    for (const std::string& entry : *names) {
        struct stat st {};
        if (!vantoria_privileged::kontakt::has_nicnt_extension(entry) ||
            ::lstat((folder + "/" + entry).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (auto hints = discover_in(folder)) return hints->name;
        return entry.substr(0, entry.rfind('.'));
    }
    return std::nullopt;
}

}  // namespace vantoria_desktop::kontakt
