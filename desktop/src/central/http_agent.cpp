#include "desktop/src/central/http_agent.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <limits>
#include <mutex>

#include "desktop/src/download_metrics/download_metrics.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// What one transfer collects from curl's callbacks.
struct Transfer {
    HttpReply reply;
    const BodyLimit* limit = nullptr;
    std::optional<uint64_t> body_limit;
    bool head_done = false;
    bool overflow = false;
    // The job the transfer observes, and the time-out it then keeps itself.
    const vantoria_core::pipeline::Control* control = nullptr;
    SteadyClock::time_point started;
    vantoria_core::pipeline::Control::Pauses paused_at_start;
    SteadyClock::duration timeout{};
    bool cancelled = false;
    bool timed_out = false;
    // Requests curl was about to send in this transfer, and whether it was stopped before
    // sending one again.
    bool send_once = false;
    int sends = 0;
    bool resend_stopped = false;
};

// Whether a pause of the job fell within the transfer's life, whether or not a checkpoint held
// the transfer for it yet.
bool lived_through_a_pause(const Transfer& transfer) {
    if (!transfer.control) return false;
    const auto now = transfer.control->pauses();
    return transfer.paused_at_start.now || now.now || now.begun != transfer.paused_at_start.begun;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Fields after the final head are trailers of a chunked body, which no reader here asks for:
    // they never count as fields of the head.
    if (transfer.head_done) return size * count;
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply's head is forgotten.
        transfer.reply.head.headers.clear();
        transfer.head_done = false;
        size_t space = line.find(' ');
        transfer.reply.head.status =
            space == std::string_view::npos
                ? 0
                : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    } else if (trim(line).empty()) {
        if (transfer.reply.head.status >= 200) {
            transfer.head_done = true;
            transfer.reply.head_at = download_metrics::now();
        }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        transfer.reply.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                                 std::string(trim(line.substr(colon + 1))));
    }
    return size * count;
}

// The body's announced length within the limit: room made once for a whole block, so that an
// 8 MiB body is not grown by doubling (which would hold twice its size for a moment).
size_t announced_length(const HttpHead& head, uint64_t limit) {
    const std::string* value = head.header("content-length");
    if (!value || value->empty() || value->size() > 19 ||
        value->find_first_not_of("0123456789") != std::string::npos)
        return 0;
    unsigned long long length = std::strtoull(value->c_str(), nullptr, 10);
    return static_cast<size_t>(std::min<unsigned long long>(length, limit));
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    if (!transfer.body_limit) {
        transfer.body_limit = (*transfer.limit)(transfer.reply.head);
        transfer.reply.body.reserve(announced_length(transfer.reply.head, *transfer.body_limit));
    }
    if (transfer.reply.body.size() + length > *transfer.body_limit) {
        transfer.overflow = true;
        return 0;
    }
    transfer.reply.body.append(data, length);
    return length;
}

// Called by curl many times a second while data flows and about once a second while it waits
// (connecting included): a pause of the job holds the transfer inside the checkpoint, a cancel
// aborts it. The time the job stood paused, from its pause to its resume, is not transfer time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.control->checkpoint()) {
        transfer.cancelled = true;
        return 1;
    }
    const auto paused = transfer.control->pauses().time - transfer.paused_at_start.time;
    if (SteadyClock::now() - transfer.started - paused > transfer.timeout) {
        transfer.timed_out = true;
        return 1;
    }
    return 0;
}

// Called by curl each time a request is about to go out in this transfer, also when curl would
// send it again by itself after a kept connection closed before the reply (which it then sends
// byte for byte, over a fresh connection).
int on_send(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.send_once && ++transfer.sends > 1) {
        transfer.resend_stopped = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

HttpFailure failure_of(CURLcode code, const Transfer& transfer) {
    HttpFailure failure{HttpFailure::other, curl_easy_strerror(code),
                        lived_through_a_pause(transfer)};
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled)
        return {HttpFailure::cancelled, vantoria_core::pipeline::cancelled_message};
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.timed_out)
        return {HttpFailure::timeout, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)};
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.resend_stopped) {
        failure.kind = HttpFailure::io;
        failure.text = "connection closed before the reply";
        failure.resend_stopped = true;
        return failure;
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            failure.kind = HttpFailure::resolve;
            break;
        case CURLE_COULDNT_CONNECT:
            failure.kind = HttpFailure::connect;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            failure.kind = HttpFailure::timeout;
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        // A stream reset or a framing fault of HTTP/2 or HTTP/3 ends the reply the way a cut
        // connection does: the server's front gave up on this request, not on its identity.
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            failure.kind = HttpFailure::io;
            break;
        default:
            break;
    }
    return failure;
}

// What curl says of a reply head it cannot read: a line without a colon, no status line, or a
// line longer than curl takes (which it reports as running out of memory).
bool unreadable_head(CURLcode code) {
    return code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL ||
           code == CURLE_OUT_OF_MEMORY;
}

// Whether the transfer went over a connection kept from an earlier one (it opened none).
bool reused_connection(CURL* curl) {
    long opened = 0;
    return curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened == 0;
}

constexpr long unreachable_connect_limit_ms = std::numeric_limits<int>::max();

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const std::string* HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0)
            return &value;
    }
    return nullptr;
}

bool HttpHead::one_length() const {
    const std::string* first = header("content-length");
    for (const auto& [name, value] : headers) {
        if (::strcasecmp(name.c_str(), "content-length") != 0) continue;
        if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
            value != *first)
            return false;
    }
    return true;
}

struct HttpAgent::State {
    Options options;
    std::unique_ptr<CURL, CurlFree> curl;
};

HttpAgent::HttpAgent(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

Result<HttpAgent> HttpAgent::create(Options options) {
    global_init();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return fail("HTTPS client unavailable");
    return HttpAgent(std::make_unique<State>(State{std::move(options), std::move(curl)}));
}

std::expected<HttpReply, HttpFailure> HttpAgent::perform(
    const HttpRequest& request, const BodyLimit& limit,
    const vantoria_core::pipeline::Control* control) {
    CURL* curl = state_->curl.get();
    curl_easy_reset(curl);  // keeps the connection cache

    std::unique_ptr<curl_slist, ListFree> headers;
    for (const std::string& line : request.headers) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // curl would otherwise add "Expect: 100-continue" to larger bodies and "Accept: */*" to
    // every request.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    headers.reset(curl_slist_append(headers.release(), "Accept:"));

    curl_blob roots{const_cast<char*>(state_->options.ca_roots.data()),
                    state_->options.ca_roots.size(), CURL_BLOB_NOCOPY};
    Transfer transfer;
    transfer.limit = &limit;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as it was checked: curl does not resolve "./" and "../" segments.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    const long timeout_ms = static_cast<long>(state_->options.timeout.count());
    if (control) {
        // The transfer keeps its own clock, which stops while the job is paused, and which bounds
        // the connection too: curl's own connection limit would count a pause that held the
        // transfer while it connected, so it is set out of reach.
        transfer.control = control;
        transfer.started = SteadyClock::now();
        transfer.paused_at_start = control->pauses();
        transfer.timeout = state_->options.timeout;
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, unreachable_connect_limit_ms);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    } else {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    }
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    if (request.fresh_connection) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    transfer.send_once = request.send_once;
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_send);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (!transfer.head_done) {
        if (code == CURLE_OK)
            return std::unexpected(
                HttpFailure{HttpFailure::io, "no reply head", lived_through_a_pause(transfer)});
        HttpFailure failure = failure_of(code, transfer);
        if (failure.kind == HttpFailure::other && unreadable_head(code) &&
            reused_connection(curl)) {
            failure.kind = HttpFailure::io;
            failure.stale_connection = true;
        }
        return std::unexpected(std::move(failure));
    }
    transfer.reply.body_complete = code == CURLE_OK && !transfer.overflow;
    if (transfer.overflow) {
        transfer.reply.body_failure = {HttpFailure::over_limit, "body over the limit",
                                       lived_through_a_pause(transfer)};
    } else if (code != CURLE_OK) {
        transfer.reply.body_failure = failure_of(code, transfer);
    }
    return std::move(transfer.reply);
}

}  // namespace vantoria_desktop::central
