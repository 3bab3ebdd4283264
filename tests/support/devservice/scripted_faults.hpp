#pragma once
// Faults written into a seed ("faults": [...]), so that a standalone service fails the way a
// user is meant to see, e.g. a download that breaks off halfway once.
#include <nlohmann/json.hpp>

#include "tests/support/devservice/service.hpp"

namespace vantoria_devservice {

// {"op", "path", "product", "file", "offset", "times", "status", "error", "storage"}: "error"
// becomes the reply's JSON body {"error": text}.
Fault fault_from_json(const nlohmann::json& spec);

}  // namespace vantoria_devservice
