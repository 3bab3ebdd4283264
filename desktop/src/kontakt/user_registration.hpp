#pragma once
// The user-level Kontakt records of a library: the user's own property list of the library,
// the installed-products record shared by every user of the Mac, and the Kontakt 7 and 8
// preferences that open Kontakt with its library browser shown.
#include <string>

#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::kontakt {

using vantoria_core::Result;

inline constexpr const char* installed_products =
    "/Users/Shared/Native Instruments/installed_products";
// Where the installed-products records of removed libraries are kept.
inline constexpr const char* uninstalled_folder = ".rx-uninstalled";

// "<installed products>/<name>.json".
std::string installed_products_record(const std::string& name);

// Writes and verifies the user-level records of `record`'s library for the user whose home
// folder is `home`. Refuses to run as root. A record or list that cannot be read as one is set
// aside beside itself and written afresh.
Result<void> register_user(const vantoria_core::registration::Metadata& record,
                           const std::string& home);

// Marks the library as removed for the user and moves its installed-products record into
// ".rx-uninstalled", unless that record names another existing folder of the library (one
// naming a folder that is gone is stale and goes too). A damaged record or list is named in
// the failure and left as it is.
Result<void> unregister_user(const vantoria_core::registration::Metadata& record,
                             const std::string& home);

// Fails as `unregister_user` would on the installed-products record or on a damaged property
// list of the user's; changes nothing.
Result<void> check_unregister_user(const vantoria_core::registration::Metadata& record,
                                   const std::string& home);

}  // namespace vantoria_desktop::kontakt
