#pragma once
// How the controller reads JSON it did not write itself: commands of the page, replies of the
// central service, state files. Nothing here throws on a value of an unexpected kind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::json::Json;

using vantoria_core::json::member;

// A member as the page sent it; null when absent.
inline Json copied(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value ? *value : Json(nullptr);
}

// A text member; the empty text when absent or not a string.
inline std::string text(const Json& object, std::string_view name) {
    return vantoria_core::json::text_member(object, name);
}

// The largest state file that the controller reads.
inline constexpr uint64_t state_file_limit = 16'777'216;

// A text member when it is a string.
inline std::optional<std::string> text_if(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The version of a catalogue entry: its "version" text, else "1.0.0".
inline std::string catalog_version(const Json& entry) {
    return text_if(entry, "version").value_or("1.0.0");
}

// A flag member: true only for the JSON value true.
inline bool flag(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace vantoria_desktop::controller
