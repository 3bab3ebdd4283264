#pragma once
// Discovery of a library that Kontakt already knows on this Mac: a system property list of
// Native Instruments whose ContentDir leads to a real library folder of the wanted name, whose
// single NICNT agrees with the list. Only reads.
#include <optional>
#include <string>
#include <vector>

#include "core/src/registration/product_hints.hpp"

namespace vantoria_desktop::kontakt {

// The folder of a registered library whose folder is named `name`, or nothing. The first list
// in "/Library/Preferences" (file system order) that leads to a genuine copy wins.
std::optional<std::string> discover_registered(const std::string& name);

// The names of the libraries whose Kontakt records (a system property list's ContentDir, an
// installed-products record's) name `folder`.
std::vector<std::string> recorded_at(const std::string& folder);

// The product hints of the one NICNT at the top of `folder`, or nothing.
std::optional<vantoria_core::registration::Hints> discover_in(const std::string& folder);

}  // namespace vantoria_desktop::kontakt
