#include "desktop/src/bridge/messages.hpp"

namespace vantoria_desktop {

std::expected<void, Message> Proxy::post(Message message) const {
    auto sent = sender_.send(std::move(message));
    if (!sent) return sent;
    if (waker_) waker_->wake();
    return {};
}

}  // namespace vantoria_desktop
