#pragma once
// The development central service: the client's protocol over HTTPS on 127.0.0.1 with a test
// CA, its own checks of every request's signature, time window and nonce, sign-in sessions keyed
// by the device key, and faults that tests script per request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/devservice/pki.hpp"
#include "tests/support/events/events.hpp"

namespace vantoria_devservice {

using Json = nlohmann::json;

// A scripted answer to the next `times` requests that match `op` (and, for "api", `path`).
struct Fault {
    std::string op;    // "" matches every op
    std::string path;  // "" matches every api path
    int times = 1;
    // Forget this device's sign-in first, then answer normally.
    bool lose_session = false;
    // Answer with this reply instead of handling the request.
    std::optional<int> status;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Announce this Content-Length but send only `body`, then drop the connection.
    std::optional<size_t> declared_length;
    // Bytes sent after the body, beyond its announced length, on a connection kept open.
    std::string trailing;
    // Wait before the reply head, or between the two halves of the body.
    std::chrono::milliseconds stall_head{0};
    std::chrono::milliseconds stall_body{0};
    // Or wait there until the test sets this event (the request is logged before), so that the
    // reply comes after a step of the test's own and not after a time. The service sets it
    // when it stops.
    std::shared_ptr<vantoria_test::Event> head_released;
    std::shared_ptr<vantoria_test::Event> body_released;
    // Set as the service drops the connection of a cut body (after its last byte).
    std::shared_ptr<vantoria_test::Event> body_cut;
    // Block requests only: the file number and offset to match (any when unset), and whether
    // the fault applies to the object-storage server instead of the central service.
    std::optional<uint64_t> file;
    std::optional<uint64_t> offset;
    // Block requests only: the product to match (any when unset).
    std::optional<uint64_t> product;
    bool storage = false;
    // Serve the block normally but with its first byte flipped.
    bool flip_byte = false;
    // Take the request as usual (its nonce spent, its effect done), then close the connection
    // before any byte of the reply, as a front that loses its server does.
    bool drop_before_reply = false;
};

// The service's own answers of a busy or throttled moment: a JSON 503 or 429 in its words.
Fault busy(std::string op = {});
Fault throttled(std::string op = {});
// A request taken, then its connection closed before the reply.
Fault dropped_before_reply(std::string op = {});

struct LogEntry {
    std::string op;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string rejection;  // why the envelope was refused; empty when accepted
    int status = 0;
    // Object storage: the pace of the block's body in bytes per second; 0 when unpaced.
    uint64_t rate = 0;
};

// The bytes of a generated library file: reproducible from its seed, at any offset.
std::string file_bytes(uint64_t seed, uint64_t offset, uint64_t length);

struct Options {
    // {"accounts": [{id, email, password, name, verify, code, owned, profile}], "catalog": [...],
    //  "libraries": [{product, folder, id, releases, form, files: [{path, size, seed}]}],
    //  "faults": [...]}
    // A file given as {path, data} holds the bytes `data` carries in Base64 instead.
    // A library's "form" is how blocks travel: "binary" (default), "inline" or "storage". In
    // place of "files" a library can name a folder ("root") whose files it serves, and it can
    // hold "later" releases: the next one is published when an installation of the product
    // completes. A library's "storage_rate" (bytes per second, a positive whole number) paces
    // the bodies of its object-storage blocks. "faults" are scripted at start
    // (scripted_faults.hpp).
    Json seed = Json::object();
    // The name the server certificate is issued for.
    std::string certificate_host = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    // The authority that issues the certificate; a fresh one when none is given.
    std::shared_ptr<const TestPki> pki;
    // The manifest signing key (PEM of an RSA key); empty: one key made once per process.
    std::string manifest_key_pem;
};

class DevService {
  public:
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

    uint16_t port() const;
    uint16_t storage_port() const;
    // https://127.0.0.1:<announced storage port>/vantoria-libraries/
    std::string storage_prefix() const;
    // Storage authorisations name this port from now on (a front that relays to the storage
    // server); at first they name the storage server's own.
    void announce_storage_at(uint16_t port);
    // The service's manifest key: DER of a PKCS#1 RSAPublicKey (3072 bits).
    std::string server_key() const;
    // Its private half, as PEM.
    std::string manifest_key_pem() const;
    // Base64 of the service's signature over `payload`.
    std::string sign(const std::string& payload) const;
    // Adds or replaces a library (same "product").
    void publish(Json library);
    // The manifest document the service signs for a product and installation.
    Json manifest(uint32_t product, const std::string& installation) const;
    // The object-storage answer to a block request at `offset` of a published file: "url",
    // "headers" (range, if-match, x-vt-download-proof), "length", "offset", "size".
    Json storage_authorization(uint32_t product, uint64_t file, uint64_t offset) const;
    // https://127.0.0.1:<port>/vantoria
    std::string base_url() const;
    std::string ca_pem() const;

    void script(Fault fault);
    std::vector<LogEntry> log() const;
    void clear_log();
    // Waits until the log holds an entry for which `matches` holds, at most `bound`: whether
    // one came.
    bool wait_for_request(const std::function<bool(const LogEntry&)>& matches,
                          std::chrono::milliseconds bound = vantoria_test::hang_bound) const;

    // What the service "sent by e-mail" last.
    std::string last_reset_token() const;
    std::string last_email_code() const;
    // Every device's sign-in is forgotten; saved sign-ins stay valid unless also expired.
    void forget_sign_ins();
    void expire_saved_sign_ins();
    // The stored account record (password included).
    Json account(const std::string& id) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantoria_devservice
