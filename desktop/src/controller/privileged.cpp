// Privileged steps of the flows: a "register" or "unregister" request made here from the
// library's registration record, checked as the writer will check it, then carried out as root.
#include "core/src/authorization/authorization.hpp"
#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

Result<void> App::privileged_step(const std::string& operation, uint32_t product,
                                  const Metadata& record, const std::string& installation) const {
    namespace authorization = vantoria_core::authorization;
    const auto& apply = services_.apply_privileged;
    if (!apply) return vantoria_core::fail(unavailable_message);
    const std::string text = authorization::envelope(
        authorization::registration_request(operation, product, record, installation));
    const auto verified = TRY(authorization::verify(text));
    return apply(verified, text, resources_);
}

}  // namespace vantoria_desktop::controller
