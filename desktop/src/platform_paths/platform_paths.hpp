#pragma once
// The folders the program knows by rule: the bundle's resources, the user's home and the data
// root below it, the default destination and the source tree. These only compute paths; nothing
// is created or checked.
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform_paths {

using vantoria_core::Result;

// <bundle>/Contents/Resources for an executable at <bundle>/Contents/MacOS/<name>.
Result<std::string> resources();
// The same rule for an explicit executable path.
Result<std::string> resources_for(const std::string& executable);
// HOME, unchanged (also when empty).
Result<std::string> user_home();
// <home>/Library/Application Support/Vantoria Duziza/Local Data
Result<std::string> data_root();
std::string default_destination();
std::string source_root();

}  // namespace vantoria_desktop::platform_paths
