#include "desktop/src/bridge/page.hpp"

namespace vantoria_desktop::bridge {

bool is_page_address(std::string_view address) {
    return address == start_page;
}

std::optional<Json> accept_page_message(std::string_view sender, std::string_view body) {
    if (body.size() > max_page_message) return std::nullopt;
    if (!is_page_address(sender)) return std::nullopt;
    auto value = vantoria_core::json::parse_strict(body, max_page_message_depth);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

std::string push_script(const Json& event) {
    return "window.receive && window.receive(" + vantoria_core::json::dump(event) + ");";
}

}  // namespace vantoria_desktop::bridge
