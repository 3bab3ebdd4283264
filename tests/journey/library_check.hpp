#pragma once
// What an installed library must hold for Kontakt, read with the project's own readers: every
// instrument's sample references resolve to files inside the library folder, and every archive
// (.nkx, .nkr) has its cache file (.nkc) beside it.
#include <string>
#include <vector>

namespace vantoria_journey {

// One line for each problem found ("Instruments/A.nki: C:/Users/x/a.ncw"); empty when none.
std::vector<std::string> library_problems(const std::string& library);

// The sample references of one instrument's bytes, each as its parts joined with "/".
std::vector<std::string> sample_references(const std::string& instrument);

}  // namespace vantoria_journey
