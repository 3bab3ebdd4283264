/*
 * Turns one seed entry into a Fault: the entry's kind picks the starting point, and its other
 * fields are then laid over it.
 */
#include "tests/support/devservice/scripted_faults.hpp"

namespace vantoria_devservice {

Fault fault_from_json(const nlohmann::json& spec) {
    const std::string kind = spec.value("kind", "");
    Fault fault = kind == "busy" ? busy() : kind == "throttled" ? throttled() : Fault{};
    fault.drop_before_reply = kind == "dropped";
    fault.op = spec.value("op", "");
    fault.path = spec.value("path", "");
    fault.times = spec.value("times", 1);
    fault.storage = spec.value("storage", false);
    if (spec.contains("product")) fault.product = spec["product"].get<uint64_t>();
    if (spec.contains("file")) fault.file = spec["file"].get<uint64_t>();
    if (spec.contains("offset")) fault.offset = spec["offset"].get<uint64_t>();
    // Runs after the kind is applied, so {"kind": "busy", "status": 500} answers 500 with the busy
    // words as its body.
    if (spec.contains("status")) fault.status = spec["status"].get<int>();
    if (spec.contains("error")) fault.body = nlohmann::json{{"error", spec["error"]}}.dump();
    return fault;
}

}  // namespace vantoria_devservice
