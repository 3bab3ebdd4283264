#pragma once
// An HTTPS agent on libcurl: TLS against the given roots only, no proxy, no redirects, one
// overall time-out per request, idle connections kept for reuse. A status other than 2xx is a
// reply like any other. A transfer given a job's Control observes it while it runs: a pause
// holds the transfer (the held time does not count towards the time-out), a cancel ends it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/pipeline/control.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using SteadyClock = std::chrono::steady_clock;

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines, sent in this order
    std::optional<std::string> body;   // POST with this body; GET without
    bool fresh_connection = false;     // never over a connection kept from an earlier request
    // Sent at most once by the transport: a kept connection that closes before the reply does
    // not make it send the same bytes again (a signed request's nonce goes out once); the
    // failure says so instead (`HttpFailure::resend_stopped`).
    bool send_once = false;
};

struct HttpHead {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // values trimmed of white space
    // The first value of a header (name compared case-insensitively).
    const std::string* header(std::string_view name) const;
    // Whether the body's length, when announced, is announced as one number: every
    // Content-Length field holds digits only, and all hold the same.
    bool one_length() const;
};

// Why a transfer failed, in the kinds that decide whether trying again may help. `io` is a
// connection or a stream that broke mid-transfer: a cut body, a reset HTTP/2 or HTTP/3 stream,
// or a reused connection that still held bytes of an earlier reply. `over_limit` is a body
// larger than the reply may be.
struct HttpFailure {
    enum Kind { resolve, connect, io, timeout, cancelled, over_limit, other };
    Kind kind = other;
    std::string text;
    // A pause of the transfer's job fell within the transfer's life before it failed.
    bool after_pause = false;
    // A connection kept from an earlier request answered with bytes that are no reply head
    // (what an earlier reply sent beyond its announced length): a fresh connection may well
    // succeed.
    bool stale_connection = false;
    // A request sent once only went out over a kept connection that closed before any byte of
    // the reply: the service may or may not have taken it, and the transport did not send it
    // again.
    bool resend_stopped = false;
};

// A connection that broke in a transfer that lived through a pause of its job: the server most
// likely dropped it while it stood idle, and the request is worth sending again now that the
// job runs.
inline bool cut_by_pause(const HttpFailure& failure) {
    return failure.after_pause && failure.kind == HttpFailure::io;
}

struct HttpReply {
    HttpHead head;
    SteadyClock::time_point head_at;  // when the whole head had arrived
    std::string body;
    bool body_complete = false;  // false: cut off, timed out or over the limit
    HttpFailure body_failure;    // why, when the body is not complete
};

// Largest body accepted for a reply with this head; one byte more aborts the reading.
using BodyLimit = std::function<uint64_t(const HttpHead&)>;

class HttpAgent {
  public:
    struct Options {
        std::chrono::milliseconds timeout;
        std::string ca_roots;  // PEM certificates, the only trusted roots
    };

    static Result<HttpAgent> create(Options options);
    HttpAgent(HttpAgent&&) noexcept;
    HttpAgent& operator=(HttpAgent&&) noexcept;
    ~HttpAgent();

    // The reply once its head has arrived, or the transport's failure before that.
    std::expected<HttpReply, HttpFailure> perform(
        const HttpRequest& request, const BodyLimit& limit,
        const vantoria_core::pipeline::Control* control = nullptr);

  private:
    struct State;
    explicit HttpAgent(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vantoria_desktop::central
