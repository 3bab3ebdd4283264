// The development service's servers and their lifecycle, the client endpoint's envelope check,
// routing and scripted faults.
#include "tests/support/devservice/service.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/devservice/envelope.hpp"
#include "tests/support/devservice/service_state.hpp"

namespace vantoria_devservice {

// The text is twice as long as the byte count, high half of each byte first: 0x3f becomes "3f".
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

// A missing member and one that is not a string both give the empty text, so callers cannot tell
// them from an empty string. `object` must be a JSON object; handle checks that before asking.
std::string text_of(const Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

Reply refuse(int status, const char* message) {
    return {status, {{"error", message}}};
}

std::string encode_base64(const std::string& bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes after the text. Four bytes need 8 + 1 = 9.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this cuts it off.
    text.resize(static_cast<size_t>(length));
    return text;
}

// SHA-256 signature in base64. No padding is chosen, so an RSA key signs with OpenSSL's default,
// PKCS #1 v1.5.
std::string sign_payload(EVP_PKEY* key, const std::string& payload) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key);
    // Called without a buffer, this reports the largest size the signature can have; the second
    // call signs and sets the real length, to which the string is then cut.
    EVP_DigestSign(context.get(), nullptr, &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    signature.resize(length);
    return encode_base64(signature);
}

namespace {

// The manifest signing key of services that bring none, made once per process (3072-bit keys
// take a while).
EVP_PKEY* shared_manifest_key() {
    // The static keeps ownership until the process ends, so services can hold the plain pointer.
    // Initialisation of a local static also makes simultaneous first callers wait for one key.
    static KeyPtr key(EVP_RSA_gen(3072));
    return key.get();
}

// The server library's own options add SO_REUSEPORT, with which a second service on the same
// port starts without a word and the two share the connections. Only SO_REUSEADDR here: a
// taken port makes the bind fail.
void exclusive_port(socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Closes, in both directions, the connection that `request` came on: the socket of this process
// whose own port is the request's local port and whose peer's is its remote port.
void drop_connection(const httplib::Request& request) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in own{}, peer{};
        socklen_t length = sizeof own;
        // getsockname fails for descriptors that are not sockets, which skips open files, and the
        // family test skips sockets whose address is not IPv4.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
            own.sin_family != AF_INET || ntohs(own.sin_port) != request.local_port)
            continue;
        length = sizeof peer;
        // The local port alone is not enough, as the listening socket and other clients'
        // connections share it. A client in this same process has the two ports the other way
        // round, so its end is not taken for the server's. The socket is shut down rather than
        // closed because the descriptor still belongs to the HTTP server.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            ntohs(peer.sin_port) == request.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// Builds a body of the same shape as refuse, {"error": words}, so a scripted refusal reads like
// one the service made itself.
Fault answer(std::string op, int status, const char* words) {
    Fault fault;
    fault.op = std::move(op);
    fault.status = status;
    fault.body = Json{{"error", words}}.dump();
    return fault;
}

std::string port_taken(int port) {
    return "address in use: 127.0.0.1:" + std::to_string(port);
}

}  // namespace

Fault busy(std::string op) {
    return answer(std::move(op), 503, busy_words);
}

Fault throttled(std::string op) {
    return answer(std::move(op), 429, throttled_words);
}

// Sets no status, so handle still carries out the op and logs its result before it closes the
// connection. The client cannot tell whether the op took effect.
Fault dropped_before_reply(std::string op) {
    Fault fault;
    fault.op = std::move(op);
    fault.drop_before_reply = true;
    return fault;
}

// The client endpoint's ops. An op it does not know is refused like one that needs a sign-in.
const std::map<std::string, DevService::State::Route, std::less<>>& DevService::State::routes() {
    // Built on first use and shared by the services of the process. Two ops may lead to one
    // handler, as first_access_request and reset_request do.
    static const std::map<std::string, Route, std::less<>> table = {
        {"login", {&State::login}},
        {"verify", {&State::verify}},
        {"resend", {&State::resend}},
        {"cancel", {&State::cancel}},
        {"first_access_request", {&State::reset_request}},
        {"reset_request", {&State::reset_request}},
        {"reset_confirm", {&State::reset_confirm}},
        {"restore", {&State::restore}},
        {"logout", {&State::logout}},
        {"api", {&State::api, true, false}},
        {"password", {&State::change_password, true}},
        {"email_request", {&State::email_request, true}},
        {"email_confirm", {&State::email_confirm, true}},
        {"manifest", {&State::signed_manifest, false, false}},
        {"chunk", {&State::chunk, false, false}},
    };
    return table;
}

// Called by handle with the lock held. The sign-in test comes first, so an unknown op gets 401
// from a device that is not signed in and 400 from one that is. The sign-in state is added to
// replies with status 200 only, and only for routes that ask for it.
Reply DevService::State::route(Call& call, const std::string& op) {
    auto found = routes().find(op);
    bool known = found != routes().end();
    if ((!known || found->second.needs_sign_in) && !call.device.account)
        return refuse(401, sign_in_first);
    if (!known) return refuse(400, bad_request);
    Reply reply = (this->*found->second.handler)(call);
    if (reply.status == 200 && found->second.tells_sign_in) decorate(call.device, reply);
    return reply;
}

// Returns the first scripted fault that fits, in the order they were scripted, and uses up one of
// its times. The caller holds the lock, since the list is changed here.
std::optional<Fault> DevService::State::take_fault(const std::string& op, const std::string& path,
                                                   std::optional<uint64_t> file,
                                                   std::optional<uint64_t> offset, bool storage,
                                                   std::optional<uint64_t> product) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->storage != storage) continue;
        // An empty op or path fits any request. Storage requests are not compared by op or path at
        // all.
        if (!storage &&
            ((!it->op.empty() && it->op != op) || (!it->path.empty() && it->path != path)))
            continue;
        // A value the fault names must be present in the request and equal: a fault for file 3
        // passes over an op that carries no file, while a fault without a file fits both.
        if ((it->file && it->file != file) || (it->offset && it->offset != offset) ||
            (it->product && it->product != product))
            continue;
        // Copied first because erasing the entry would leave `it` dangling. With times 3 the third
        // match removes the entry; times 0 still strikes once, as the count is tested after it is
        // lowered.
        Fault fault = *it;
        if (--it->times <= 0) faults.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Takes the lock itself and gives it up while waiting, so other requests go on. It returns early
// once the destructor sets `stopping`; calling it with the lock already held would block.
void DevService::State::pause(std::chrono::milliseconds duration) {
    std::unique_lock guard(lock);
    stopping_changed.wait_for(guard, duration, [&] { return stopping; });
}

// An event takes precedence over a stall and is waited for without a time limit. The destructor
// sets the events that script collected, so a handler waiting here can still finish.
void DevService::State::hold(const std::shared_ptr<vantoria_test::Event>& released,
                             std::chrono::milliseconds stall) {
    if (released) {
        released->wait();
    } else if (stall.count() > 0) {
        pause(stall);
    }
}

// Needs a fault with a status. The plain case hands the whole body to the server at once; the
// split case sends it in two halves with a hold between them.
void DevService::State::write_scripted(const Fault& fault, httplib::Response& response) {
    response.status = *fault.status;
    for (const auto& [name, value] : fault.headers)
        response.set_header(name, value);
    if (!splits_body(fault)) {
        response.set_content(fault.body, fault.content_type);
        return;
    }
    // A declared length above the body's size makes the client expect bytes that do not come. With
    // a body of 10 and a declared 20, it gets 5, then after the hold 5 more, and then the
    // connection ends.
    size_t length = fault.declared_length.value_or(fault.body.size());
    // The server calls this after handle has returned, so the fault is captured by value; a
    // reference would dangle.
    response.set_content_provider(
        length, fault.content_type, [this, fault](size_t offset, size_t, httplib::DataSink& sink) {
            // The server calls again with the offset moved on by what was written. A body of one
            // byte has a first half of 0, so it goes out whole after the hold.
            size_t half = fault.body.size() / 2;
            if (offset < half) {
                sink.write(fault.body.data() + offset, half - offset);
                return true;
            }
            hold(fault.body_released, fault.stall_body);
            if (offset < fault.body.size())
                sink.write(fault.body.data() + offset, fault.body.size() - offset);
            if (!fault.trailing.empty()) sink.write(fault.trailing.data(), fault.trailing.size());
            // A cut body ends the connection before the announced length.
            const bool cut = fault.declared_length && *fault.declared_length > fault.body.size();
            // Set before returning false, which is what makes the server end the connection, so a
            // waiter may wake slightly before the client sees the break.
            if (cut && fault.body_cut) fault.body_cut->set();
            return !cut;
        });
}

// Checks the envelope, looks for a scripted fault, runs the op and logs the outcome under one
// lock, then drops, delays or writes the reply without it.
void DevService::State::handle(const httplib::Request& request, httplib::Response& response) {
    SignedRequest signed_request{request.get_header_value("User-Agent"),
                                 request.get_header_value("Content-Type"),
                                 request.get_header_value("X-VT-Key"),
                                 request.get_header_value("X-VT-Time"),
                                 request.get_header_value("X-VT-Nonce"),
                                 request.get_header_value("X-VT-Proof"),
                                 request.body};
    // Parsing without exceptions turns unreadable text into a value that is not an object, which
    // leaves op empty. The log entry therefore has whatever op could be read even when the
    // envelope is refused.
    Json body = Json::parse(request.body, nullptr, false);
    std::string op = body.is_object() ? text_of(body, "op") : "";
    std::string path = op == "api" ? text_of(body, "path") : "";

    LogEntry entry{op, path, {request.headers.begin(), request.headers.end()}, request.body, {}, 0};
    std::optional<Fault> fault;
    Reply reply;
    bool answered = false;
    {
        // Held over the nonces, faults, devices and log together, so requests on this endpoint are
        // carried out one at a time and logged in that order.
        std::lock_guard guard(lock);
        entry.rejection =
            check_envelope(signed_request, nonces, static_cast<long long>(time(nullptr)));
        // A refused envelope does not reach take_fault, so it uses up no scripted fault and
        // creates no device.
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
            // The first request with a given key creates its device, not signed in.
            Device& device = devices[signed_request.key];
            // Comes before routing, so the op already sees a device that is signed out.
            if (fault && fault->lose_session) device.account.reset();
            // A scripted status stands in for the op, whose handler does not run and changes
            // nothing. Faults without one, such as a drop or a delay, let it run.
            if (!fault || !fault->status) {
                Call call{device, body, fault, response};
                reply = route(call, op);
                answered = call.answered;
            }
        }
        // For a dropped connection this is the status the op produced, although the client does
        // not receive it.
        entry.status = fault && fault->status ? *fault->status : reply.status;
        log.push_back(entry);
    }
    logged.notify_all();
    // From here on the lock is free. A hold may wait for an event set by a thread that first needs
    // the lock, and pause takes the lock itself.
    if (fault && fault->drop_before_reply) return drop_connection(request);
    if (fault) hold(fault->head_released, fault->stall_head);
    if (fault && fault->status) return write_scripted(*fault, response);
    // The handler has already filled in the response, so writing the JSON reply would overwrite
    // it.
    if (answered) return;
    response.status = reply.status;
    response.set_content(reply.document.dump(), "application/json");
}

// Sets up state and keys first, then binds both ports, and starts the threads last, so a bad key
// or a taken port is reported as an exception with nothing running.
DevService::DevService(Options options) : state_(std::make_unique<State>()) {
    state_->pki = options.pki ? options.pki : std::make_shared<TestPki>();
    state_->credentials = state_->pki->issue(options.certificate_host);
    state_->load_seed(options.seed);
    if (!options.manifest_key_pem.empty()) {
        state_->own_manifest_key = read_private_key_pem(options.manifest_key_pem);
        // An unreadable PEM gives a null key and ends in the same error as a key of another type.
        if (!state_->own_manifest_key ||
            EVP_PKEY_get_base_id(state_->own_manifest_key.get()) != EVP_PKEY_RSA)
            throw std::runtime_error("the manifest key is not an RSA private key");
        // manifest_key does not own anything: it points either at own_manifest_key or at the key
        // shared by the process.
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
    // Captures the State rather than the service object; the destructor joins the server threads
    // before that State goes away.
    server.Post("/vantoria/client", [state = state_.get()](const httplib::Request& request,
                                                           httplib::Response& response) {
        state->handle(request, response);
    });
    if (options.port == 0) {
        state_->port = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", options.port)) {
        // The port is recorded only once the bind has succeeded, so the test below catches a taken
        // port as well as a failed search for a free one.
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
    // With a fixed port the storage server takes the next one, so port 9000 needs 9001 free too.
    // With port 0 the two numbers are unrelated.
    if (options.port == 0) {
        state_->storage_port = storage.bind_to_any_port("127.0.0.1");
    } else if (storage.bind_to_port("127.0.0.1", options.port + 1)) {
        state_->storage_port = options.port + 1;
    }
    if (state_->storage_port <= 0)
        throw std::runtime_error(options.port == 0 ? "cannot bind the storage service"
                                                   : port_taken(options.port + 1));
    state_->announced_storage_port = state_->storage_port;
    // Started after the checks that throw: an exception here skips the destructor, and destroying
    // a std::thread that is still joinable ends the process.
    state_->thread = std::thread([&server] { server.listen_after_bind(); });
    state_->storage_thread = std::thread([&storage] { storage.listen_after_bind(); });
    // Waits until both servers accept connections, so the caller can send a request, or destroy
    // the service, as soon as the constructor returns.
    while (!server.is_running() || !storage.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Wakes the handlers before stopping the servers, because the joins wait for them and one held by
// an event or a stall would keep the destructor from finishing.
DevService::~DevService() {
    std::vector<std::shared_ptr<vantoria_test::Event>> releases;
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        // Copied so that the events are set after the lock is released, as the handlers they wake
        // may need it.
        releases = state_->releases;
    }
    state_->stopping_changed.notify_all();
    for (const auto& released : releases)
        released->set();
    state_->server->stop();
    state_->storage->stop();
    state_->thread.join();
    state_->storage_thread.join();
}

uint16_t DevService::storage_port() const {
    return static_cast<uint16_t>(state_->storage_port);
}

// Uses the announced port, which differs from the one listened on after announce_storage_at.
std::string DevService::storage_prefix() const {
    std::lock_guard guard(state_->lock);
    return "https://127.0.0.1:" + std::to_string(state_->announced_storage_port) +
           "/vantoria-libraries/";
}

// Changes what clients are told; the storage server stays on the port it was bound to.
void DevService::announce_storage_at(uint16_t port) {
    std::lock_guard guard(state_->lock);
    state_->announced_storage_port = port;
}

// The bare PKCS #1 RSAPublicKey in DER, without the algorithm header of a SubjectPublicKeyInfo.
// OpenSSL allocates the buffer because `out` starts null, so it is freed here after copying.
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

// Needs no lock, since the key pointer is set in the constructor before the server threads start.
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

// The events are also kept apart from the fault, because take_fault removes a used-up fault while
// a handler may still be waiting on its event. They are read before the fault is moved from.
void DevService::script(Fault fault) {
    std::lock_guard guard(state_->lock);
    for (const auto& released : {fault.head_released, fault.body_released})
        if (released) state_->releases.push_back(released);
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

// Looks at the entries already logged as well, so an old match returns true at once unless the log
// was cleared. `matches` runs with the lock held and must not call back into the service. An entry
// is logged before its reply is sent, so true does not mean the client has its answer.
bool DevService::wait_for_request(const std::function<bool(const LogEntry&)>& matches,
                                  std::chrono::milliseconds bound) const {
    std::unique_lock guard(state_->lock);
    return state_->logged.wait_for(
        guard, bound, [&] { return std::any_of(state_->log.begin(), state_->log.end(), matches); });
}

std::string DevService::last_reset_token() const {
    std::lock_guard guard(state_->lock);
    return state_->last_reset_token;
}

std::string DevService::last_email_code() const {
    std::lock_guard guard(state_->lock);
    return state_->last_email_code;
}

// Signs out the devices but leaves `saved` as it is; expire_saved_sign_ins does the reverse.
void DevService::forget_sign_ins() {
    std::lock_guard guard(state_->lock);
    for (auto& [key, device] : state_->devices)
        device.account.reset();
}

void DevService::expire_saved_sign_ins() {
    std::lock_guard guard(state_->lock);
    state_->saved.clear();
}

// Returns a copy, or a null JSON value for an unknown id, so changing the result does not touch
// the service.
Json DevService::account(const std::string& id) const {
    std::lock_guard guard(state_->lock);
    auto found = state_->accounts.find(id);
    return found == state_->accounts.end() ? Json() : found->second;
}

}  // namespace vantoria_devservice
