// Privileged steps of the flows: a "register" or "unregister" of a library, the request made
// here from its registration record, carried out as root.
#include "desktop/src/activation/plan.hpp"
#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

Result<void> App::privileged_step(vantoria_core::authorization::Operation operation,
                                  uint32_t product, const Metadata& record,
                                  const std::string& installation) const {
    const auto& privileged = services_.privileged;
    if (!privileged) return vantoria_core::fail(unavailable_message);
    const auto plan = TRY(activation::registration_plan(operation, product, record, installation));
    return privileged->apply(plan, resources_);
}

}  // namespace vantoria_desktop::controller
