#pragma once
// Listing a folder for scans that never fail: the names come in the file system's order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_privileged::kontakt {

// The entry names of `folder` ("." and ".." left out), or nothing when it cannot be listed.
// A listing that breaks off part way gives the names read until then.
std::optional<std::vector<std::string>> entry_names(const std::string& folder);

// Whether `name` has the extension "nicnt" in any ASCII letter case.
bool has_nicnt_extension(std::string_view name);

}  // namespace vantoria_privileged::kontakt
