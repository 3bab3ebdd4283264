#pragma once
// Reading back the system-wide Kontakt records of a library (its Service Center XML and its
// system property list), which the privileged writer writes as root. Nothing here writes.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::references {

using vantoria_core::Result;

inline constexpr const char* service_center =
    "/Library/Application Support/Native Instruments/Service Center";
inline constexpr const char* system_preferences = "/Library/Preferences";

// "<Service Center>/<name>.xml" and "/Library/Preferences/com.native-instruments.<name>.plist".
std::string service_center_xml(const std::string& name);
std::string system_property_list(const std::string& name);

// True when neither system record of the library name exists (links not followed: any entry,
// even a dangling link, counts as present).
Result<bool> native_records_absent(const std::string& name);

// True when nothing is at `path`, false when anything is (links not followed).
Result<bool> absent(const std::string& path);

// The POSIX folder that a property list's ContentDir names: the text itself when it starts with
// "/", else the HFS form "Volume:a:b:" read as "/Volumes/Volume/a/b" or, when only that exists,
// as "/a/b" on the start-up volume.
Result<std::string> resolve_content_dir(const std::string& content_dir);

// The folder that the system property list of library `name` points to, with the list's
// ContentDir exactly as stored.
struct RegisteredPath {
    std::string folder;
    std::string content_dir;
};
Result<RegisteredPath> registered_path(const std::string& name);

// The registration record of the library that the Service Center registers under a folder
// named `folder_name`, rebuilt from the system records; the first valid one in file-system
// order, or nothing.
std::optional<vantoria_core::registration::Metadata> find(const std::string& folder_name);

// The record of a library that this computer knows: the first that registers its library at
// one of `folders` (in their order), else the first registered under the library name `name`.
// The folder's own name plays no part, since a library may be moved into a folder of any name.
std::optional<vantoria_core::registration::Metadata> find_recorded(
    const std::string& name, const std::vector<std::string>& folders);

}  // namespace vantoria_desktop::references
