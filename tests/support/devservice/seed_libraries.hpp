#pragma once
// The seed's libraries as real Kontakt libraries, built with the format builders: a NICNT whose
// product hints name the library, instruments whose sample references point at the samples as
// they lay on the machine that made the library, the samples, a monolith, a resource archive
// and the three browser pictures.
//
// A library of the seed (or one of its "later" releases) that carries
//   "build": {"name", "hu", "jdx", "version", "instruments": [names], "samples": per instrument,
//             "sample_size", "seed", "revision", "revised": [sample numbers],
//             "revised_instruments": [instrument numbers]}
// is built once into DIR/libraries/<its "id">/<its "folder"> and kept there; "build" is then
// replaced by "root", the folder the service serves the library's files from. A sample listed
// in "revised" has bytes that depend on "revision", and an instrument listed in
// "revised_instruments" plays one sample more after the first revision, so two releases differ
// in those instruments and samples (and in the NICNT's version) and in nothing else.
//
// A library (or release) may also carry "storage_rate", the pace in bytes per second at which
// object storage sends its blocks; it must be a positive whole number, or the seed is refused.
#include <string>

#include <nlohmann/json.hpp>

namespace vantoria_devservice {

void build_seed_libraries(nlohmann::json& seed, const std::string& state);

}  // namespace vantoria_devservice
