#pragma once
// Verified preference writes: keys set in a Native Instruments property list through the
// property-list tool, then proven twice, in the parsed binary file and through the tool again.
// Every failure is a support code naming the step, the key and the check.
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"
#include "privileged/platform/plist/plist.hpp"

namespace vantoria_privileged::kontakt {

using vantoria_core::Result;

// One key and its value: a JSON string, or a whole number.
struct PreferenceEntry {
    std::string key;
    vantoria_core::json::Json value;
};

// Largest converted list read back (8 MiB).
inline constexpr std::uint64_t preferences_limit = 8'388'608;

// The support-code area of a list: 104 under /Library, 114 and 115 for the Kontakt 7 and 8
// preference files, 113 for any other (a library's own list of the user).
uint16_t preferences_area(const std::string& path);

// Sets `entries` in order in the list at `path` and verifies them; success, "Caminho inválido"
// for a path that is not UTF-8, or a support code.
Result<void> preferences(const std::string& path, const std::vector<PreferenceEntry>& entries);
Result<void> preferences(const std::string& path, const std::vector<PreferenceEntry>& entries,
                         vantoria_desktop::platform::plist::Tool& tool);

}  // namespace vantoria_privileged::kontakt
