#include "core/src/authorization/authorization.hpp"

#include <limits>
#include <unordered_set>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"

namespace vantoria_core::authorization {

namespace {

using json::Json;

constexpr size_t json_depth_limit = 64;
// Values of the envelope and of the document, each: the largest valid request holds a few
// hundred, while a request text of small values could hold millions, each costing some 60 times
// the bytes of its text.
constexpr size_t json_value_limit = 65'536;
constexpr size_t file_count_limit = 64;
constexpr size_t data_text_limit = 1'400'000;
constexpr size_t file_size_limit = 1'048'576;
constexpr size_t total_size_limit = 4'194'304;

constexpr const char* too_large = "Request too large";
constexpr const char* unsupported = "Unsupported request";

// Typed members of a JSON object, with the reader's messages. Texts are moved out of the
// object, which is read once: a file's contents are never held twice.
struct Members {
    Json& object;

    Json* find(const char* key) const {
        auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }
    Result<Json*> required(const char* key) const {
        Json* value = find(key);
        if (!value) return fail(std::string("missing field `") + key + "`");
        return value;
    }
    Result<std::string> text(const char* key) const {
        Json* value = TRY(required(key));
        if (!value->is_string())
            return fail(std::string("invalid type for `") + key + "`: expected a string");
        return std::move(value->get_ref<std::string&>());
    }
    Result<uint32_t> number(const char* key) const {
        const Json* value = TRY(required(key));
        if (!value->is_number_unsigned() ||
            value->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
            return fail(std::string("invalid type for `") + key +
                        "`: expected a whole number from 0 to 4294967295");
        return static_cast<uint32_t>(value->get<uint64_t>());
    }
    // A value that may be null or absent.
    Json* optional(const char* key) const {
        Json* value = find(key);
        return value && !value->is_null() ? value : nullptr;
    }
};

Result<Members> object_of(Json& value, const char* what) {
    if (!value.is_object()) return fail(std::string("invalid type: expected ") + what);
    return Members{value};
}

Result<RemoteFile> read_file_entry(Json& value) {
    Members entry = TRY(object_of(value, "a file entry object"));
    RemoteFile file;
    file.path = TRY(entry.text("path"));
    file.data = TRY(entry.text("data"));
    file.sha256 = TRY(entry.text("sha256"));
    return file;
}

Result<Manifest> read_manifest(Json& value) {
    Members document = TRY(object_of(value, "a request object"));
    Manifest manifest;
    manifest.version = TRY(document.number("version"));
    manifest.operation = TRY(document.text("operation"));
    manifest.product = TRY(document.number("product"));
    manifest.revision = TRY(document.number("revision"));
    Json* files = TRY(document.required("files"));
    if (!files->is_array()) return fail("invalid type for `files`: expected an array");
    for (Json& entry : *files)
        manifest.files.push_back(TRY(read_file_entry(entry)));
    if (const Json* record = document.optional("registration"))
        manifest.registration = TRY(registration::from_json(*record));
    if (const Json* installation = document.optional("installation")) {
        if (!installation->is_string())
            return fail("invalid type for `installation`: expected a string");
        manifest.installation = installation->get<std::string>();
    }
    if (Json* catalog = document.optional("catalog")) manifest.catalog = std::move(*catalog);
    manifest.request = TRY(document.text("request"));
    return manifest;
}

// A registration's folder: absolute without "." or ".." parts; its HFS form ends in ":".
bool registration_paths_valid(const registration::Metadata& record) {
    if (!record.library.starts_with('/') || paths::has_dot_segment(record.library)) return false;
    return !record.hfs.empty() && record.hfs.ends_with(':') &&
           record.hfs.find('\0') == std::string::npos;
}

Result<void> check_operation(Operation operation, const Manifest& manifest) {
    if (is_registration(operation)) {
        if (!manifest.files.empty()) return fail("Unexpected registration files");
        if (!manifest.registration) return fail("Registration metadata missing");
        TRY(manifest.registration->validate());
        if (!registration_paths_valid(*manifest.registration))
            return fail("Invalid registration path");
    } else if (manifest.registration) {
        return fail("Unexpected registration metadata");
    }
    return {};
}

// The request document's value. Each stage's input is let go once the next one is made, so
// that at most two forms of the request are held at a time beside the text.
Result<Json> read_document(std::string_view text) {
    std::string payload;
    {
        Json outer = TRY(json::parse_strict(text, json_depth_limit, json_value_limit));
        payload = TRY(TRY(object_of(outer, "an envelope object")).text("payload"));
    }
    auto document = encoding::base64_decode(payload);
    std::string().swap(payload);
    if (!document) return fail("Invalid envelope encoding");
    return json::parse_strict(*document, json_depth_limit, json_value_limit);
}

}  // namespace

std::string_view operation_word(Operation operation) {
    switch (operation) {
        case Operation::install:
            return "install";
        case Operation::uninstall:
            return "uninstall";
        case Operation::register_library:
            return "register";
        case Operation::unregister_library:
            return "unregister";
    }
    return "";
}

std::optional<Operation> operation_named(std::string_view word) {
    for (Operation operation : {Operation::install, Operation::uninstall,
                                Operation::register_library, Operation::unregister_library})
        if (operation_word(operation) == word) return operation;
    return std::nullopt;
}

bool is_registration(Operation operation) {
    return operation == Operation::register_library || operation == Operation::unregister_library;
}

std::string completion_line(Operation operation, std::string_view request, size_t files) {
    return "RX_ACTIVATION_OK:" + std::string(operation_word(operation)) + ":" +
           std::string(request) + ":" + std::to_string(files);
}

std::string Verified::completion_line() const {
    return authorization::completion_line(operation, manifest.request, files.size());
}

bool path_valid(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    if (!path.starts_with("/Library/")) return false;
    if (path.starts_with("/Library/Application Support/Corviel/") ||
        path.starts_with("/Library/Application Support/Vantoria/"))
        return false;
    if (path.ends_with('/')) return false;
    if (paths::has_dot_segment(path)) return false;
    for (std::string_view name : paths::segments(path.substr(1)))
        if (name.empty()) return false;
    return true;
}

std::string hex(std::string_view bytes) {
    return encoding::hex(bytes);
}

Result<Verified> verify(std::string_view text) {
    if (text.size() >= request_limit) return fail(too_large);
    Json document = TRY(read_document(text));
    Manifest manifest = TRY(read_manifest(document));
    document = nullptr;

    auto operation = operation_named(manifest.operation);
    if (manifest.version != 2 || !operation || manifest.files.size() > file_count_limit ||
        (operation == Operation::install && manifest.files.empty()))
        return fail(unsupported);
    if (!random::is_uuid(manifest.request)) return fail("Invalid request identifier");
    TRY(check_operation(*operation, manifest));

    Verified verified;
    verified.operation = *operation;
    std::unordered_set<std::string> seen;
    size_t total = 0;
    for (const RemoteFile& file : manifest.files) {
        if (file.data.size() > data_text_limit) return fail("Configuration file too large");
        auto content = encoding::base64_decode(file.data);
        if (!content) return fail("Invalid file encoding");
        if (content->empty() || content->size() > file_size_limit)
            return fail("Invalid configuration file");
        if (hex(digest::sha256(*content)) != file.sha256) return fail("Invalid configuration file");
        if (!path_valid(file.path)) return fail("Invalid configuration file");
        if (!seen.insert(file.path).second) return fail("Invalid configuration file");
        total += content->size();
        if (total > total_size_limit) return fail("Configuration size limit");
        verified.files.emplace_back(file.path, std::move(*content));
    }
    verified.manifest = std::move(manifest);
    return verified;
}

json::Json to_json(const Manifest& manifest) {
    Json files = Json::array();
    for (const RemoteFile& file : manifest.files)
        files.push_back({{"path", file.path}, {"data", file.data}, {"sha256", file.sha256}});
    Json document = {{"version", manifest.version}, {"operation", manifest.operation},
                     {"product", manifest.product}, {"revision", manifest.revision},
                     {"files", std::move(files)},   {"request", manifest.request},
                     {"catalog", manifest.catalog}};
    document["registration"] =
        manifest.registration ? registration::to_json(*manifest.registration) : Json(nullptr);
    document["installation"] = manifest.installation ? Json(*manifest.installation) : Json();
    return document;
}

std::string envelope(const Manifest& manifest) {
    return json::dump(Json{{"payload", encoding::base64_encode(json::dump(to_json(manifest)))}});
}

Manifest registration_request(Operation operation, uint32_t product,
                              const registration::Metadata& record,
                              std::optional<std::string> installation) {
    Manifest manifest;
    manifest.operation = operation_word(operation);
    manifest.product = product;
    manifest.registration = record;
    manifest.installation = std::move(installation);
    manifest.request = random::uuid_v4();
    return manifest;
}

}  // namespace vantoria_core::authorization
