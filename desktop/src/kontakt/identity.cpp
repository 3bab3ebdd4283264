#include "desktop/src/kontakt/identity.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/src/files/files.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/discover.hpp"
#include "desktop/src/kontakt/inspect.hpp"

namespace vantoria_desktop::kontakt {

Identity Identity::of(const vantoria_core::registration::Hints& hints) {
    return {hints.name, hints.hu, hints.jdx};
}

Identity Identity::of(const vantoria_core::registration::Metadata& record) {
    return {record.name, record.hu, record.jdx};
}

bool Identity::matches(const vantoria_core::registration::Hints& hints) const {
    return matches(of(hints));
}

bool Identity::matches(const Identity& found) const {
    if (name.empty()) return true;
    return found.name == name && (!hu || hu == found.hu) && (!jdx || jdx == found.jdx);
}

std::string described(const Identity& found, const Identity& looked_for) {
    if (found.name != looked_for.name) return found.name;
    return found.name + " (HU " + found.hu.value_or("") + ", JDX " + found.jdx.value_or("") + ")";
}

namespace {

std::string stem(const std::string& file_name) {
    return file_name.substr(0, file_name.rfind('.'));
}

// Names that differ only in ASCII case name one library, as they name one folder on a Mac.
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// A NICNT whose hints cannot be read is the library's own, damaged (its repair mends it), only
// where nothing says it is another's: its file name is the library's, and no record of
// Kontakt's names another library at the folder.
Result<void> damaged_own(const std::string& canonical, const std::string& folder,
                         const Identity& library) {
    if (library.name.empty()) return {};
    const auto at_top = top_nicnt(canonical);
    const std::string nicnt = at_top.empty() ? "" : at_top.front();
    const auto recorded = recorded_at(canonical);
    const bool others = std::any_of(recorded.begin(), recorded.end(), [&](const std::string& name) {
        return !same_name(name, library.name);
    });
    if (same_name(stem(nicnt), library.name) && !others) return {};
    return vantoria_core::fail(naming(unreadable_other_message + nicnt, folder));
}

}  // namespace

Result<void> holds(const std::string& folder, const Identity& library) {
    TRY(library_at_top(
        folder, [&](const std::string&, const auto& hints) { return library.matches(hints); }));
    auto canonical = TRY(vantoria_core::files::real_folder_path(folder));
    auto hints = discover_in(canonical);
    if (!hints) return damaged_own(canonical, folder, library);
    if (!library.matches(*hints))
        return vantoria_core::fail(
            naming(other_library_message + described(Identity::of(*hints), library), folder));
    return {};
}

std::optional<std::string> library_at(const std::string& folder) {
    const auto nicnt = top_nicnt(folder);
    if (nicnt.empty()) return std::nullopt;
    if (auto hints = discover_in(folder)) return hints->name;
    return stem(nicnt.front());
}

}  // namespace vantoria_desktop::kontakt
