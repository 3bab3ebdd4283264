#pragma once
// Privileged requests: the one JSON text that tells the privileged writer what to do as root,
// and its check, shared by the application and the writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::authorization {

using vantoria_core::Result;

// Fewer bytes than this make a request text (48 MiB).
inline constexpr size_t request_limit = 50'331'648;

// The four things a request may ask of the writer.
enum class Operation { install, uninstall, register_library, unregister_library };

// The word of an operation in a request document and in the completion line: "install",
// "uninstall", "register", "unregister".
std::string_view operation_word(Operation operation);
// The operation a word names; nothing for any other text (also another case).
std::optional<Operation> operation_named(std::string_view word);
bool is_registration(Operation operation);

// The line the writer prints when it has carried out a request, without its line feed, and the
// one the application expects: "RX_ACTIVATION_OK:" + the operation's word + ":" + the request's
// identifier + ":" + the number of its files.
std::string completion_line(Operation operation, std::string_view request, size_t files);

// The outer object: {"payload": Base64 of the request document}.
struct Envelope {
    std::string payload;
};

// One file of an "install" or "uninstall".
struct RemoteFile {
    std::string path;
    std::string data;    // Base64 of the content
    std::string sha256;  // lower-case hexadecimal
};

// The request document.
struct Manifest {
    uint32_t version = 2;
    std::string operation;  // "install", "uninstall", "register" or "unregister"
    uint32_t product = 0;
    uint32_t revision = 0;
    std::vector<RemoteFile> files;
    std::optional<registration::Metadata> registration;
    std::optional<std::string> installation;
    json::Json catalog;   // null when absent
    std::string request;  // the per-request identifier (a version-4 UUID) under "request"
};

// A checked request: the document, its operation and the decoded files (path, bytes) in
// request order.
struct Verified {
    Manifest manifest;
    Operation operation = Operation::install;
    std::vector<std::pair<std::string, std::string>> files;

    // The completion line of exactly this request.
    std::string completion_line() const;
};

// Checks a request text against its limits and the rules of its operation.
Result<Verified> verify(std::string_view text);

// Whether a file path may be written by a request: below /Library, outside the maker's and
// the product's own folders, without empty, "." or ".." components.
bool path_valid(std::string_view path);

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);

// The request text of a document (the envelope around its JSON).
std::string envelope(const Manifest& manifest);
json::Json to_json(const Manifest& manifest);

// A "register" or "unregister" request for a registration record, with a fresh identifier.
Manifest registration_request(Operation operation, uint32_t product,
                              const registration::Metadata& record,
                              std::optional<std::string> installation);

}  // namespace vantoria_core::authorization
