#pragma once
// Faults written into a seed ("faults": [...]), so that a standalone service fails the way a
// user is meant to see, e.g. a download that breaks off halfway once.
#include <nlohmann/json.hpp>

#include "tests/support/devservice/service.hpp"

namespace vantoria_devservice {

// {"op", "path", "product", "file", "offset", "times", "status", "error", "storage", "kind"}:
// "error" becomes the reply's JSON body {"error": text}; "kind" "busy" or "throttled" answers in
// the service's words of those moments (503, 429), "dropped" takes the request and closes its
// connection before the reply.
Fault fault_from_json(const nlohmann::json& spec);

}  // namespace vantoria_devservice
