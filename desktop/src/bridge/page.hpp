#pragma once
// The page's side of the bridge, free of any toolkit: which page may talk to the native side,
// which of its messages are accepted, and the script line that pushes one event into it.
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"

namespace vantoria_desktop::bridge {

using vantoria_core::json::Json;

inline constexpr std::string_view start_page = "vt://localhost/index.html";
// Longest page message accepted, in bytes of body.
inline constexpr size_t max_page_message = 8192;
// Deepest nesting of arrays and objects in a page message; the page's commands are flat.
inline constexpr size_t max_page_message_depth = 64;

// Whether the address is the application's page, compared as a whole string. On Linux
// "http://vt.localhost/index.html" resolves to the loopback interface, where any local process
// could answer, so only the private scheme's page counts.
bool is_page_address(std::string_view address);

// The command a page message carries: the whole body as one JSON value (any kind), or nothing
// when the body is too long, comes from another page or is not exactly one JSON value. The body
// is read strictly: an object that names a key twice, or nesting deeper than
// max_page_message_depth, is refused like any other malformed body.
std::optional<Json> accept_page_message(std::string_view sender, std::string_view body);

// "window.receive && window.receive(<event as compact JSON, sorted keys>);"
std::string push_script(const Json& event);

}  // namespace vantoria_desktop::bridge
