#pragma once
// JSON through nlohmann::json. Objects keep their keys in sorted byte order.
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core::json {

using Json = nlohmann::json;

// Compact text with sorted keys; invalid UTF-8 in strings becomes U+FFFD, so this never throws.
std::string dump(const Json& value);
// Two-space indentation, sorted keys, no final newline.
std::string dump_pretty(const Json& value);
// The value of the whole text, or the reader's own description of the fault.
Result<Json> parse(std::string_view text);

// The same for outside input: a key given twice in one object, values nested deeper than
// `max_depth`, or more than `max_values` values in all (each member, item and container counts
// one; a value costs far more memory than the bytes of its text) is refused with a message
// naming it. One pass over the text, in time linear in its length; nesting is kept on a stack
// of its own, never on the call stack; strings are moved out of the reader, not copied.
Result<Json> parse_strict(std::string_view text, size_t max_depth,
                          size_t max_values = std::numeric_limits<size_t>::max());

// The member `name` of an object; nullptr when it has none, and for a value that is no object.
const Json* member(const Json& value, std::string_view name);
// The text of the member `name`; the empty text when it is missing or no string.
std::string text_member(const Json& value, std::string_view name);

}  // namespace vantoria_core::json
