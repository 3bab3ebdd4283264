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
// folder is `home`. Refuses to run as root.
Result<void> register_user(const vantoria_core::registration::Metadata& record,
                           const std::string& home);

// Marks the library as removed for the user and moves its installed-products record into
// ".rx-uninstalled", unless that record names another folder of the library.
Result<void> unregister_user(const vantoria_core::registration::Metadata& record,
                             const std::string& home);

// Fails as `unregister_user` would on the installed-products record; changes nothing.
Result<void> check_unregister_user(const vantoria_core::registration::Metadata& record);

}  // namespace vantoria_desktop::kontakt
