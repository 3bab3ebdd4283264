#include "tests/support/devservice/service.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/devservice/envelope.hpp"
#include "tests/support/devservice/library_files.hpp"
#include "tests/support/devservice/profile.hpp"
#include "tests/support/devservice/scripted_faults.hpp"

namespace vantoria_devservice {
namespace {

// Refusals in the central service's own words, which the client's translation table knows.
constexpr const char* sign_in_first = "Faça login primeiro.";
constexpr const char* wrong_login = "E-mail ou senha incorretos.";
constexpr const char* wrong_code = "Código incorreto.";
constexpr const char* code_expired = "Código inválido ou expirado.";
constexpr const char* passwords_differ = "As senhas precisam ser iguais.";
constexpr const char* session_expired = "Sessão expirada. Faça login novamente.";
constexpr const char* bad_request = "Requisição inválida ou origem indisponível.";
constexpr const char* bad_email = "E-mail inválido.";
constexpr const char* bad_link = "Link inválido ou expirado.";

// How long an e-mail code stays valid, and how soon a new one may be asked for.
constexpr long long code_lifetime = 600;
constexpr long long resend_wait = 30;

long long now_seconds() {
    return static_cast<long long>(time(nullptr));
}

std::string random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned char c : raw) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

std::string random_code() {
    unsigned char raw[4];
    RAND_bytes(raw, sizeof raw);
    uint32_t value =
        (uint32_t(raw[0]) << 24 | uint32_t(raw[1]) << 16 | uint32_t(raw[2]) << 8 | raw[3]) %
        1000000;
    char text[8];
    snprintf(text, sizeof text, "%06u", value);
    return text;
}

std::string text_of(const Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

struct Reply {
    int status = 200;
    Json document = Json::object();
};

Reply refuse(int status, const char* message) {
    return {status, {{"error", message}}};
}

// One installation, known by its device key.
struct Device {
    std::optional<std::string> account;
    std::optional<std::string> saved_token;
    struct Pending {
        std::string account;
        bool remember = false;
        long long expires = 0;
        long long resend_at = 0;
    };
    std::optional<Pending> pending;
    struct EmailChange {
        std::string email;
        std::string code;
    };
    std::optional<EmailChange> email_change;
};

constexpr uint64_t block_size = 8'388'608;
constexpr const char* proof_secret = "vantoria-devservice-proof";

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string encode_base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

// The manifest signing key of services that bring none, made once per process (3072-bit keys
// take a while).
EVP_PKEY* shared_manifest_key() {
    static KeyPtr key(EVP_RSA_gen(3072));
    return key.get();
}

std::string sign_payload(EVP_PKEY* key, const std::string& payload) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    EVP_DigestSign(context.get(), nullptr, &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    signature.resize(length);
    return encode_base64(signature);
}

std::string proof_for(uint64_t product, uint64_t file, uint64_t offset) {
    std::string message =
        std::to_string(product) + "/" + std::to_string(file) + "/" + std::to_string(offset);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), proof_secret, static_cast<int>(strlen(proof_secret)),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &length);
    return encode_base64(std::string(reinterpret_cast<char*>(digest), length));
}

std::string file_sha256(uint64_t seed, uint64_t size);

// The server library's own options add SO_REUSEPORT, with which a second service on the same
// port starts without a word and the two share the connections. Only SO_REUSEADDR here: a
// taken port makes the bind fail.
void exclusive_port(socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

std::string port_taken(int port) {
    return "address in use: 127.0.0.1:" + std::to_string(port);
}

}  // namespace

std::string file_bytes(uint64_t seed, uint64_t offset, uint64_t length) {
    // Word i of a file is splitmix(seed, i), little-endian: any range can be made on its own.
    std::string bytes(length + 16, '\0');
    uint64_t first_word = offset / 8;
    uint64_t words = (offset % 8 + length + 7) / 8;
    for (uint64_t i = 0; i < words; ++i) {
        uint64_t word = splitmix(seed * 0x100000001B3ull + first_word + i);
        for (int k = 0; k < 8; ++k)
            bytes[i * 8 + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes.substr(offset % 8, length);
}

namespace {

std::string decode_base64(const std::string& text) {
    std::string bytes(3 * (text.size() / 4) + 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0) return {};
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// A range of a library file: of the bytes the seed gives for it ("data", Base64), else of the
// bytes generated from its seed number.
std::string file_range(const Json& file, uint64_t offset, uint64_t length) {
    if (file.contains("data"))
        return decode_base64(file["data"].get<std::string>()).substr(offset, length);
    return entry_bytes(file, offset, length);
}

std::string bytes_sha256(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_text(digest, length);
}

std::string file_sha256(uint64_t seed, uint64_t size) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    for (uint64_t offset = 0; offset < size; offset += block_size) {
        std::string piece = file_bytes(seed, offset, std::min(block_size, size - offset));
        EVP_DigestUpdate(context.get(), piece.data(), piece.size());
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_text(digest, length);
}

}  // namespace

struct DevService::State {
    std::shared_ptr<const TestPki> pki;
    Credentials credentials;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<httplib::SSLServer> storage;
    std::thread storage_thread;
    int storage_port = 0;
    std::map<uint64_t, Json> libraries;  // product → library, files with their "sha256"
    KeyPtr own_manifest_key;
    EVP_PKEY* manifest_key = nullptr;

    mutable std::mutex lock;
    std::condition_variable stopping_changed;
    bool stopping = false;

    std::map<std::string, Json> accounts;  // id → record (with "password")
    Json catalog = Json::array();
    std::map<std::string, Device> devices;            // X-VT-Key → device
    std::map<std::string, std::string> saved;         // token → account id
    std::map<std::string, std::string> reset_tokens;  // token → account id
    std::set<std::string> nonces;
    std::deque<Fault> faults;
    std::vector<LogEntry> log;
    std::string last_reset_token;
    std::string last_email_code;

    void load_seed(const Json& seed);
    void publish(Json library);
    // Publishes the product's next "later" release, if it has one.
    void release_next(uint64_t product);
    Json manifest(uint64_t product, const std::string& installation) const;
    Json storage_reply(uint64_t product, uint64_t number, uint64_t offset) const;
    Reply chunk(const Json& body, const std::optional<Fault>& fault, httplib::Response& response,
                bool& answered);
    void handle_storage(const httplib::Request& request, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
    std::optional<Fault> take_fault(const std::string& op, const std::string& path,
                                    std::optional<uint64_t> file, std::optional<uint64_t> offset,
                                    bool storage, std::optional<uint64_t> product = {});
    Reply dispatch(Device& device, const std::string& op, const Json& body);
    Reply api(Device& device, const std::string& path, const Json& fields);
    std::optional<std::string> find_email(const std::string& email) const;
    Reply sign_in(Device& device, const std::string& account, bool remember);
    void decorate(const Device& device, Reply& reply) const;
    Json public_account(const std::string& id) const;
    // Waits, or returns early when the service stops.
    void pause(std::chrono::milliseconds duration);
    void write_scripted(const Fault& fault, httplib::Response& response);
};

void DevService::State::load_seed(const Json& seed) {
    for (const Json& account : seed.value("accounts", Json::array())) {
        Json record = account;
        if (!record.contains("id")) record["id"] = random_hex(16);
        if (!record.contains("owned")) record["owned"] = Json::array();
        record["installed"] = Json::array();
        accounts[record["id"].get<std::string>()] = record;
    }
    catalog = seed.value("catalog", Json::array());
    for (const Json& library : seed.value("libraries", Json::array()))
        publish(library);
    for (const Json& fault : seed.value("faults", Json::array()))
        faults.push_back(fault_from_json(fault));
}

void DevService::State::publish(Json library) {
    if (library.contains("root") && !library.contains("files"))
        library["files"] = folder_files(library["root"].get<std::string>());
    for (Json& file : library["files"]) {
        if (file.contains("data")) {
            const std::string bytes = decode_base64(file["data"].get<std::string>());
            file["size"] = bytes.size();
            if (!file.contains("sha256")) file["sha256"] = bytes_sha256(bytes);
        }
        if (!file.contains("sha256"))
            file["sha256"] =
                file_sha256(file.value("seed", uint64_t{0}), file.value("size", uint64_t{0}));
        if (!file.contains("source_sha256")) file["source_sha256"] = file["sha256"];
    }
    uint64_t product = library["product"].get<uint64_t>();
    libraries[product] = std::move(library);
}

void DevService::State::release_next(uint64_t product) {
    auto found = libraries.find(product);
    if (found == libraries.end() || !found->second.contains("later") ||
        found->second["later"].empty())
        return;
    Json later = found->second["later"];
    Json next = later.front();
    later.erase(later.begin());
    next["later"] = std::move(later);
    publish(std::move(next));
}

Json DevService::State::manifest(uint64_t product, const std::string& installation) const {
    auto found = libraries.find(product);
    if (found == libraries.end()) return nullptr;
    const Json& library = found->second;
    Json files = Json::array();
    for (const Json& file : library["files"]) {
        Json entry = file;
        entry.erase("seed");
        entry.erase("source");
        entry.erase("data");
        files.push_back(std::move(entry));
    }
    return {{"product", product},
            {"installation", installation},
            {"id", library.value("id", Json("m-" + std::to_string(product)))},
            {"folder", library.value("folder", "")},
            {"releases", library.value("releases", Json::object())},
            {"files", std::move(files)}};
}

Json DevService::State::storage_reply(uint64_t product, uint64_t number, uint64_t offset) const {
    const Json& file = libraries.at(product)["files"].at(number);
    uint64_t size = file.value("size", uint64_t{0});
    uint64_t length = std::min(block_size, size - offset);
    std::string last = std::to_string(offset + length - 1);
    return {{"transport", "r2"},
            {"url", "https://127.0.0.1:" + std::to_string(storage_port) + "/vantoria-libraries/" +
                        std::to_string(product) + "/" + std::to_string(number)},
            {"length", length},
            {"offset", offset},
            {"size", size},
            {"headers",
             {{"range", "bytes=" + std::to_string(offset) + "-" + last},
              {"if-match", "\"" + file["sha256"].get<std::string>().substr(0, 16) + "\""},
              {"x-vt-download-proof", proof_for(product, number, offset)}}}};
}

Reply DevService::State::chunk(const Json& body, const std::optional<Fault>& fault,
                               httplib::Response& response, bool& answered) {
    auto found = libraries.find(body.value("product", uint64_t{0}));
    if (found == libraries.end()) return refuse(404, bad_request);
    const Json& library = found->second;
    uint64_t number = body.value("file", uint64_t{0});
    uint64_t offset = body.value("offset", uint64_t{0});
    if (number >= library["files"].size()) return refuse(400, bad_request);
    const Json& file = library["files"][number];
    uint64_t size = file.value("size", uint64_t{0});
    if (offset >= size) return refuse(400, bad_request);
    uint64_t length = std::min(block_size, size - offset);
    std::string form = library.value("form", "binary");
    if (form == "storage") return {200, storage_reply(found->first, number, offset)};
    std::string bytes = file_range(file, offset, length);
    if (fault && fault->flip_byte) bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
    if (form == "inline") return {200, {{"offset", offset}, {"data", encode_base64(bytes)}}};
    response.status = 200;
    response.set_header("X-VT-Offset", std::to_string(offset));
    response.set_content(bytes, "application/octet-stream");
    answered = true;
    return {};
}

void DevService::State::handle_storage(const httplib::Request& request,
                                       httplib::Response& response) {
    // The server library would cut every reply to the request's range by itself; this service
    // answers ranges (and scripted faults) exactly as written. The request object is not const.
    const_cast<httplib::Request&>(request).ranges.clear();
    uint64_t product = std::stoull(request.matches[1]);
    uint64_t number = std::stoull(request.matches[2]);
    std::string range = request.get_header_value("range");
    LogEntry entry{"storage", request.path, {request.headers.begin(), request.headers.end()},
                   range,     {},           0};
    std::optional<Fault> fault;
    std::string bytes;
    std::string content_range;
    {
        std::lock_guard guard(lock);
        uint64_t first = 0, last = 0;
        auto found = libraries.find(product);
        bool parsed = sscanf(range.c_str(), "bytes=%lu-%lu", &first, &last) == 2 && last >= first;
        fault = take_fault("storage", "", number, first, true, product);
        if (found == libraries.end() || number >= found->second["files"].size() || !parsed) {
            entry.status = 416;
        } else {
            const Json& file = found->second["files"][number];
            uint64_t size = file.value("size", uint64_t{0});
            std::string etag = "\"" + file["sha256"].get<std::string>().substr(0, 16) + "\"";
            if (request.get_header_value("User-Agent") != "Vantoria/1.0" ||
                request.get_header_value("x-vt-download-proof") !=
                    proof_for(product, number, first))
                entry.status = 403;
            else if (request.get_header_value("if-match") != etag)
                entry.status = 412;
            else if (last >= size || last - first + 1 > block_size)
                entry.status = 416;
            else {
                entry.status = 206;
                bytes = file_range(file, first, last - first + 1);
                if (fault && fault->flip_byte) bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
                content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                "/" + std::to_string(size);
            }
        }
        if (fault && fault->status) entry.status = *fault->status;
        log.push_back(entry);
    }
    if (fault && fault->stall_head.count() > 0) pause(fault->stall_head);
    if (fault && fault->status) return write_scripted(*fault, response);
    response.status = entry.status;
    if (entry.status != 206) return;
    response.set_header("Content-Range", content_range);
    if (fault && (fault->declared_length || fault->stall_body.count() > 0)) {
        Fault cut = *fault;
        cut.status = 206;
        cut.body = fault->body.empty() ? bytes : fault->body;
        cut.content_type = "application/octet-stream";
        cut.headers = {{"Content-Range", content_range}};
        response.headers.clear();
        return write_scripted(cut, response);
    }
    response.set_content(bytes, "application/octet-stream");
}

std::optional<std::string> DevService::State::find_email(const std::string& email) const {
    for (const auto& [id, record] : accounts)
        if (text_of(record, "email") == email) return id;
    return std::nullopt;
}

Json DevService::State::public_account(const std::string& id) const {
    const Json& record = accounts.at(id);
    return {{"id", id},
            {"email", record.value("email", "")},
            {"name", record.value("name", "")},
            {"owned", record.value("owned", Json::array())}};
}

Reply DevService::State::sign_in(Device& device, const std::string& account, bool remember) {
    device.account = account;
    device.pending.reset();
    if (remember) {
        if (!device.saved_token) device.saved_token = random_hex(24);
        saved[*device.saved_token] = account;
    }
    return {};
}

// What every successful reply says about this device's sign-in.
void DevService::State::decorate(const Device& device, Reply& reply) const {
    if (device.account) {
        reply.document["account"] = public_account(*device.account);
        if (device.saved_token) reply.document["saved"] = {{"token", *device.saved_token}};
    }
    if (device.pending) {
        reply.document["challenge"] = {
            {"email", text_of(accounts.at(device.pending->account), "email")},
            {"length", 6},
            {"expires", device.pending->expires},
            {"resendAt", device.pending->resend_at}};
    }
}

Reply DevService::State::api(Device& device, const std::string& path, const Json& fields) {
    if (!device.account) return refuse(401, sign_in_first);
    Json& record = accounts.at(*device.account);
    if (path == "session") {
        Reply reply{200, {{"catalog", catalog}, {"owned", record["owned"]}}};
        // Only a profile the service keeps revisions of is handed out for editing.
        if (record.contains("profile") && record["profile"].contains("revision") &&
            record["profile"]["revision"].is_number_integer())
            reply.document["profile"] = record["profile"];
        return reply;
    }
    if (path == "profile") {
        std::string refused = save_profile(record["profile"], fields);
        if (!refused.empty()) return refuse(409, refused.c_str());
        return {200, {{"profile", record["profile"]}}};
    }
    if (path == "installation-complete") {
        if (fields.is_object() && fields.contains("product")) {
            record["installed"].push_back(fields["product"]);
            if (fields["product"].is_number_unsigned())
                release_next(fields["product"].get<uint64_t>());
        }
        return {200, {{"ok", true}}};
    }
    return refuse(404, bad_request);
}

Reply DevService::State::dispatch(Device& device, const std::string& op, const Json& body) {
    if (op == "login") {
        auto id = find_email(text_of(body, "email"));
        if (!id || text_of(accounts.at(*id), "password") != text_of(body, "password"))
            return refuse(401, wrong_login);
        bool remember = body.value("remember", false);
        if (accounts.at(*id).value("verify", false)) {
            device.account.reset();
            device.pending = Device::Pending{*id, remember, now_seconds() + code_lifetime,
                                             now_seconds() + resend_wait};
            return {};
        }
        return sign_in(device, *id, remember);
    }
    if (op == "verify") {
        if (!device.pending || now_seconds() > device.pending->expires)
            return refuse(400, code_expired);
        if (text_of(body, "code") != text_of(accounts.at(device.pending->account), "code"))
            return refuse(400, wrong_code);
        return sign_in(device, device.pending->account, device.pending->remember);
    }
    if (op == "resend") {
        if (!device.pending) return refuse(400, code_expired);
        device.pending->expires = now_seconds() + code_lifetime;
        device.pending->resend_at = now_seconds() + resend_wait;
        return {};
    }
    if (op == "cancel") {
        device.pending.reset();
        return {};
    }
    if (op == "first_access_request" || op == "reset_request") {
        if (auto id = find_email(text_of(body, "email"))) {
            last_reset_token = random_hex(16);
            reset_tokens[last_reset_token] = *id;
        }
        return {200, {{"result", {{"sent", true}}}}};
    }
    if (op == "reset_confirm") {
        auto token = reset_tokens.find(text_of(body, "token"));
        if (token == reset_tokens.end()) return refuse(400, bad_link);
        std::string password = text_of(body, "newPassword");
        if (password.empty() || password != text_of(body, "confirmation"))
            return refuse(400, passwords_differ);
        std::string id = token->second;
        reset_tokens.erase(token);
        accounts.at(id)["password"] = password;
        return sign_in(device, id, false);
    }
    if (op == "restore") {
        auto token = saved.find(text_of(body.value("saved", Json::object()), "token"));
        if (token == saved.end()) return refuse(401, session_expired);
        device.saved_token = token->first;
        return sign_in(device, token->second, true);
    }
    if (op == "logout") {
        if (device.saved_token) saved.erase(*device.saved_token);
        device = Device{};
        return {};
    }
    if (op == "api") return api(device, text_of(body, "path"), body.value("fields", Json()));
    if (!device.account) return refuse(401, sign_in_first);
    Json& record = accounts.at(*device.account);
    if (op == "password") {
        if (text_of(body, "password") != text_of(record, "password"))
            return refuse(400, wrong_login);
        std::string password = text_of(body, "newPassword");
        if (password.empty() || password != text_of(body, "confirmation"))
            return refuse(400, passwords_differ);
        record["password"] = password;
        return {};
    }
    if (op == "email_request") {
        if (text_of(body, "password") != text_of(record, "password"))
            return refuse(400, wrong_login);
        if (find_email(text_of(body, "email"))) return refuse(400, bad_email);
        last_email_code = random_code();
        device.email_change = Device::EmailChange{text_of(body, "email"), last_email_code};
        return {};
    }
    if (op == "email_confirm") {
        if (!device.email_change || device.email_change->code != text_of(body, "code"))
            return refuse(400, wrong_code);
        record["email"] = device.email_change->email;
        device.email_change.reset();
        return {};
    }
    return refuse(400, bad_request);
}

std::optional<Fault> DevService::State::take_fault(const std::string& op, const std::string& path,
                                                   std::optional<uint64_t> file,
                                                   std::optional<uint64_t> offset, bool storage,
                                                   std::optional<uint64_t> product) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->storage != storage) continue;
        if (!storage &&
            ((!it->op.empty() && it->op != op) || (!it->path.empty() && it->path != path)))
            continue;
        if ((it->file && it->file != file) || (it->offset && it->offset != offset) ||
            (it->product && it->product != product))
            continue;
        Fault fault = *it;
        if (--it->times <= 0) faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

void DevService::State::pause(std::chrono::milliseconds duration) {
    std::unique_lock guard(lock);
    stopping_changed.wait_for(guard, duration, [&] { return stopping; });
}

void DevService::State::write_scripted(const Fault& fault, httplib::Response& response) {
    response.status = *fault.status;
    for (const auto& [name, value] : fault.headers)
        response.set_header(name, value);
    if (!fault.declared_length && fault.stall_body.count() == 0) {
        response.set_content(fault.body, fault.content_type);
        return;
    }
    size_t length = fault.declared_length.value_or(fault.body.size());
    response.set_content_provider(
        length, fault.content_type, [this, fault](size_t offset, size_t, httplib::DataSink& sink) {
            size_t half = fault.body.size() / 2;
            if (offset < half) {
                sink.write(fault.body.data() + offset, half - offset);
                return true;
            }
            if (fault.stall_body.count() > 0) pause(fault.stall_body);
            if (offset < fault.body.size())
                sink.write(fault.body.data() + offset, fault.body.size() - offset);
            // A cut body ends the connection before the announced length.
            return !fault.declared_length || *fault.declared_length <= fault.body.size();
        });
}

void DevService::State::handle(const httplib::Request& request, httplib::Response& response) {
    SignedRequest signed_request{request.get_header_value("User-Agent"),
                                 request.get_header_value("Content-Type"),
                                 request.get_header_value("X-VT-Key"),
                                 request.get_header_value("X-VT-Time"),
                                 request.get_header_value("X-VT-Nonce"),
                                 request.get_header_value("X-VT-Proof"),
                                 request.body};
    Json body = Json::parse(request.body, nullptr, false);
    std::string op = body.is_object() ? text_of(body, "op") : "";
    std::string path = op == "api" ? text_of(body, "path") : "";

    LogEntry entry{op, path, {request.headers.begin(), request.headers.end()}, request.body, {}, 0};
    std::optional<Fault> fault;
    Reply reply;
    bool answered = false;
    {
        std::lock_guard guard(lock);
        entry.rejection =
            check_envelope(signed_request, nonces, static_cast<long long>(time(nullptr)));
        if (!entry.rejection.empty()) {
            reply = refuse(401, bad_request);
        } else {
            std::optional<uint64_t> file, offset, product;
            if (op == "chunk") {
                file = body.value("file", uint64_t{0});
                offset = body.value("offset", uint64_t{0});
                product = body.value("product", uint64_t{0});
            }
            fault = take_fault(op, path, file, offset, false, product);
            Device& device = devices[signed_request.key];
            if (fault && fault->lose_session) device.account.reset();
            if (!fault || !fault->status) {
                if (op == "manifest") {
                    Json document =
                        manifest(body.value("product", uint64_t{0}), text_of(body, "installation"));
                    if (document.is_null()) {
                        reply = refuse(404, bad_request);
                    } else {
                        std::string payload = document.dump();
                        reply = {200,
                                 {{"payload", encode_base64(payload)},
                                  {"signature", sign_payload(manifest_key, payload)}}};
                    }
                } else if (op == "chunk") {
                    reply = chunk(body, fault, response, answered);
                } else {
                    reply = dispatch(device, op, body);
                }
                if (reply.status == 200 && op != "api" && op != "chunk" && op != "manifest")
                    decorate(device, reply);
            }
        }
        entry.status = fault && fault->status ? *fault->status : reply.status;
        log.push_back(entry);
    }
    if (fault && fault->stall_head.count() > 0) pause(fault->stall_head);
    if (fault && fault->status) return write_scripted(*fault, response);
    if (answered) return;
    response.status = reply.status;
    response.set_content(reply.document.dump(), "application/json");
}

DevService::DevService(Options options) : state_(std::make_unique<State>()) {
    state_->pki = options.pki ? options.pki : std::make_shared<TestPki>();
    state_->credentials = state_->pki->issue(options.certificate_host);
    state_->load_seed(options.seed);
    if (!options.manifest_key_pem.empty()) {
        state_->own_manifest_key = read_private_key_pem(options.manifest_key_pem);
        if (!state_->own_manifest_key ||
            EVP_PKEY_get_base_id(state_->own_manifest_key.get()) != EVP_PKEY_RSA)
            throw std::runtime_error("the manifest key is not an RSA private key");
        state_->manifest_key = state_->own_manifest_key.get();
    } else {
        state_->manifest_key = shared_manifest_key();
    }
    state_->server = std::make_unique<httplib::SSLServer>(state_->credentials.certificate.get(),
                                                          state_->credentials.key.get());
    if (!state_->server->is_valid()) throw std::runtime_error("TLS server set-up failed");
    auto& server = *state_->server;
    server.set_keep_alive_max_count(100000);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(64 * 1024 * 1024);
    server.set_socket_options(exclusive_port);
    server.Post("/vantoria/client", [state = state_.get()](const httplib::Request& request,
                                                           httplib::Response& response) {
        state->handle(request, response);
    });
    if (options.port == 0) {
        state_->port = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", options.port)) {
        state_->port = options.port;
    }
    if (state_->port <= 0)
        throw std::runtime_error(options.port == 0 ? "cannot bind the development service"
                                                   : port_taken(options.port));
    state_->storage = std::make_unique<httplib::SSLServer>(state_->credentials.certificate.get(),
                                                           state_->credentials.key.get());
    auto& storage = *state_->storage;
    storage.set_keep_alive_max_count(100000);
    storage.set_tcp_nodelay(true);
    storage.set_socket_options(exclusive_port);
    storage.Get(
        R"(/vantoria-libraries/(\d+)/(\d+))",
        [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
            state->handle_storage(request, response);
        });
    if (options.port == 0) {
        state_->storage_port = storage.bind_to_any_port("127.0.0.1");
    } else if (storage.bind_to_port("127.0.0.1", options.port + 1)) {
        state_->storage_port = options.port + 1;
    }
    if (state_->storage_port <= 0)
        throw std::runtime_error(options.port == 0 ? "cannot bind the storage service"
                                                   : port_taken(options.port + 1));
    state_->thread = std::thread([&server] { server.listen_after_bind(); });
    state_->storage_thread = std::thread([&storage] { storage.listen_after_bind(); });
    while (!server.is_running() || !storage.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DevService::~DevService() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->server->stop();
    state_->storage->stop();
    state_->thread.join();
    state_->storage_thread.join();
}

uint16_t DevService::storage_port() const {
    return static_cast<uint16_t>(state_->storage_port);
}

std::string DevService::storage_prefix() const {
    return "https://127.0.0.1:" + std::to_string(state_->storage_port) + "/vantoria-libraries/";
}

std::string DevService::server_key() const {
    unsigned char* out = nullptr;
    int length = i2d_PublicKey(state_->manifest_key, &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return der;
}

Json DevService::storage_authorization(uint32_t product, uint64_t file, uint64_t offset) const {
    std::lock_guard guard(state_->lock);
    return state_->storage_reply(product, file, offset);
}

std::string DevService::manifest_key_pem() const {
    return private_key_pem(state_->manifest_key);
}

std::string DevService::sign(const std::string& payload) const {
    return sign_payload(state_->manifest_key, payload);
}

void DevService::publish(Json library) {
    std::lock_guard guard(state_->lock);
    state_->publish(std::move(library));
}

Json DevService::manifest(uint32_t product, const std::string& installation) const {
    std::lock_guard guard(state_->lock);
    return state_->manifest(product, installation);
}

uint16_t DevService::port() const {
    return static_cast<uint16_t>(state_->port);
}

std::string DevService::base_url() const {
    return "https://127.0.0.1:" + std::to_string(state_->port) + "/vantoria";
}

std::string DevService::ca_pem() const {
    return state_->pki->ca_pem();
}

void DevService::script(Fault fault) {
    std::lock_guard guard(state_->lock);
    state_->faults.push_back(std::move(fault));
}

std::vector<LogEntry> DevService::log() const {
    std::lock_guard guard(state_->lock);
    return state_->log;
}

void DevService::clear_log() {
    std::lock_guard guard(state_->lock);
    state_->log.clear();
}

std::string DevService::last_reset_token() const {
    std::lock_guard guard(state_->lock);
    return state_->last_reset_token;
}

std::string DevService::last_email_code() const {
    std::lock_guard guard(state_->lock);
    return state_->last_email_code;
}

void DevService::forget_sign_ins() {
    std::lock_guard guard(state_->lock);
    for (auto& [key, device] : state_->devices)
        device.account.reset();
}

void DevService::expire_saved_sign_ins() {
    std::lock_guard guard(state_->lock);
    state_->saved.clear();
}

Json DevService::account(const std::string& id) const {
    std::lock_guard guard(state_->lock);
    auto found = state_->accounts.find(id);
    return found == state_->accounts.end() ? Json() : found->second;
}

}  // namespace vantoria_devservice
