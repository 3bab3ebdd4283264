#pragma once
// A failure as the page receives it. The page says the text in its own language and needs, for
// that, what the text is made of: the failure's kind and, for an operating-system error, its
// number, the system's words inside the text and the file or folder it names.
#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::page_failure {

// The name of a kind as the page reads it ("os", "transport", ...).
const char* kind_name(vantoria_core::Error::Kind kind);

// The text the user reads: the failure's own, or the words made here of what it is made of (the
// sample of an ambiguity, and the file it names).
std::string message(const vantoria_core::Error& error);

// {"message": <text>, "failure": {"kind", for an operating-system error "errno" and "system",
// "code" for a support code, "sample" for an ambiguous sample, and "path" when it names one}}, to
// merge into the event that reports the failure.
vantoria_core::json::Json fields(const vantoria_core::Error& error);

// `event` with the failure's fields merged in.
vantoria_core::json::Json reporting(vantoria_core::json::Json event,
                                    const vantoria_core::Error& error);

}  // namespace vantoria_desktop::page_failure
