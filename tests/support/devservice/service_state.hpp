#pragma once
// The development service's state and the pieces its protocol areas share: the accounts and
// sign-ins (accounts.cpp), the seed and the catalogue (catalogue.cpp), library blocks through
// the service (downloads.cpp) and object storage (storage.cpp). Only the service's own files
// include this.
#include <httplib.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tests/support/devservice/service.hpp"

namespace vantoria_devservice {

// Refusals in the central service's own words, which the client's translation table knows.
inline constexpr const char* sign_in_first = "Faça login primeiro.";
inline constexpr const char* wrong_login = "E-mail ou senha incorretos.";
inline constexpr const char* wrong_code = "Código incorreto.";
inline constexpr const char* code_expired = "Código inválido ou expirado.";
inline constexpr const char* passwords_differ = "As senhas precisam ser iguais.";
inline constexpr const char* session_expired = "Sessão expirada. Faça login novamente.";
inline constexpr const char* bad_request = "Requisição inválida ou origem indisponível.";
inline constexpr const char* bad_email = "E-mail inválido.";
inline constexpr const char* bad_link = "Link inválido ou expirado.";
inline constexpr const char* busy_words = "Servidor ocupado. Tente novamente em instantes.";
inline constexpr const char* throttled_words = "Muitas tentativas. Aguarde um minuto.";

inline constexpr uint64_t block_size = 8'388'608;

struct Reply {
    int status = 200;
    Json document = Json::object();
};

Reply refuse(int status, const char* message);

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

// A text member; empty when absent or not a text.
std::string text_of(const Json& object, const char* name);
// `bytes` random bytes as lower-case hexadecimal.
std::string random_hex(size_t bytes);
std::string encode_base64(const std::string& bytes);
// The RSA-SHA256 signature of a payload, in Base64.
std::string sign_payload(EVP_PKEY* key, const std::string& payload);
// The proof that object storage asks of a block request.
std::string proof_for(uint64_t product, uint64_t file, uint64_t offset);

// One request to the client endpoint, as its handler sees it.
struct Call {
    Device& device;
    const Json& body;
    const std::optional<Fault>& fault;
    httplib::Response& response;
    bool answered = false;  // the handler wrote the response itself
};

// Whether a scripted reply sends its body in two halves (stalled between them, or cut after).
inline bool splits_body(const Fault& fault) {
    return fault.declared_length || fault.stall_body.count() > 0 || fault.body_released ||
           !fault.trailing.empty();
}

struct DevService::State {
    std::shared_ptr<const TestPki> pki;
    Credentials credentials;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::unique_ptr<httplib::SSLServer> storage;
    std::thread storage_thread;
    int storage_port = 0;
    // The port that storage authorisations name: the storage server's own, or a front's.
    int announced_storage_port = 0;
    std::map<uint64_t, Json> libraries;  // product → library, files with their "sha256"
    KeyPtr own_manifest_key;
    EVP_PKEY* manifest_key = nullptr;

    mutable std::mutex lock;
    std::condition_variable stopping_changed;
    bool stopping = false;
    mutable std::condition_variable logged;
    // The events that scripted replies wait for, set when the service stops.
    std::vector<std::shared_ptr<vantoria_test::Event>> releases;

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
    void handle_storage(const httplib::Request& request, httplib::Response& response);
    // Sends a block's body at `rate` bytes per second (object storage of a paced library).
    void send_paced(std::string bytes, uint64_t rate, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
    std::optional<Fault> take_fault(const std::string& op, const std::string& path,
                                    std::optional<uint64_t> file, std::optional<uint64_t> offset,
                                    bool storage, std::optional<uint64_t> product = {});
    // An op of the client endpoint: its handler, whether the device must be signed in, and
    // whether a successful reply tells the device's sign-in.
    struct Route {
        Reply (State::*handler)(Call& call);
        bool needs_sign_in = false;
        bool tells_sign_in = true;
    };
    static const std::map<std::string, Route, std::less<>>& routes();
    // The client endpoint: the route of the request's op, its sign-in check and its handler.
    Reply route(Call& call, const std::string& op);
    std::optional<std::string> find_email(const std::string& email) const;
    Reply sign_in(Device& device, const std::string& account, bool remember);
    void decorate(const Device& device, Reply& reply) const;
    Json public_account(const std::string& id) const;
    // Waits, or returns early when the service stops.
    void pause(std::chrono::milliseconds duration);
    // A scripted wait: until `released` is set when there is one, else for `stall`.
    void hold(const std::shared_ptr<vantoria_test::Event>& released,
              std::chrono::milliseconds stall);
    void write_scripted(const Fault& fault, httplib::Response& response);

    // Sign-in and account ops (accounts.cpp).
    Reply login(Call& call);
    Reply verify(Call& call);
    Reply resend(Call& call);
    Reply cancel(Call& call);
    Reply reset_request(Call& call);
    Reply reset_confirm(Call& call);
    Reply restore(Call& call);
    Reply logout(Call& call);
    Reply change_password(Call& call);
    Reply email_request(Call& call);
    Reply email_confirm(Call& call);
    // "api": the signed-in account's paths.
    Reply api(Call& call);
    Reply session(Json& record, const Json& fields);
    Reply profile(Json& record, const Json& fields);
    Reply installation_complete(Json& record, const Json& fields);
    // The signed manifest of a product (catalogue.cpp).
    Reply signed_manifest(Call& call);
    // One block of a library file, or its object-storage authorisation (downloads.cpp).
    Reply chunk(Call& call);
};

}  // namespace vantoria_devservice
