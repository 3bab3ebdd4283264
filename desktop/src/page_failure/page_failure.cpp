/*
 * Turns an Error into the JSON that the page receives. The path runs from reporting, which merges
 * into an event, through fields, which takes the text from message and the kind from kind_name and
 * adds the details that the kind carries.
 */
#include "desktop/src/page_failure/page_failure.hpp"
#include "core/src/result/page_text.hpp"

namespace vantoria_desktop::page_failure {

using vantoria_core::Error;
using vantoria_core::json::Json;

const char* kind_name(Error::Kind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point to
    // a newly added kind; a value outside the list falls through to "message".
    switch (kind) {
        case Error::Kind::message:
            return "message";
        case Error::Kind::cancelled:
            return "cancelled";
        case Error::Kind::declined:
            return "declined";
        case Error::Kind::transport:
            return "transport";
        case Error::Kind::refused:
            return "refused";
        case Error::Kind::os:
            return "os";
        case Error::Kind::malformed:
            return "malformed";
        case Error::Kind::support:
            return "support";
        case Error::Kind::ambiguous:
            return "ambiguous";
    }
    return "message";
}

namespace {

// The words of an ambiguity: the library holds several files that could be the sample.
constexpr const char* ambiguous_sample = "Sample ambíguo: "_tr;

}  // namespace

std::string message(const Error& error) {
    if (!error.is(Error::Kind::ambiguous)) return error.text();
    // A subject "Kick" with the path "/s/Kick.wav" gives "Sample ambíguo: Kick (/s/Kick.wav)".
    std::string text = ambiguous_sample + error.subject();
    if (error.names_its_file()) text += " (" + error.path() + ")";
    return text;
}

Json fields(const Error& error) {
    Json failure{{"kind", kind_name(error.kind())}};
    if (error.is(Error::Kind::os)) {
        failure["errno"] = error.os_code();
        failure["system"] = vantoria_core::os_error_text(error.os_code());
    }
    if (error.is(Error::Kind::support)) failure["code"] = error.code();
    if (error.is(Error::Kind::ambiguous)) failure["sample"] = error.subject();
    if (error.names_its_file()) failure["path"] = error.path();
    return Json{{"message", message(error)}, {"failure", std::move(failure)}};
}

Json reporting(Json event, const Error& error) {
    // Only "message" and "failure" are brought in, so the event's "type" and "operation" stay as
    // they were.
    event.update(fields(error));
    return event;
}

}  // namespace vantoria_desktop::page_failure
