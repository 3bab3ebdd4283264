// The signed exchange: one POST of a canonical JSON body to "/client", signed with the device
// key over "POST\n/client\n<time>\n<nonce>\n<sha256 of the body>".

#include <cmath>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::Error;
using vantoria_core::fail;
using vantoria_core::pipeline::cancelled_message;
namespace metrics = download_metrics;

constexpr const char* unexpected_message = "Resposta inesperada do servidor";
constexpr const char* invalid_block_message = "Trecho inválido";
constexpr const char* invalid_reply_message = "Resposta inválida do servidor";
constexpr const char* refused_message = "Operação não autorizada";
constexpr std::string_view octet_stream = "application/octet-stream";
constexpr const char* unavailable_message =
    "O servidor central está indisponível no momento. Tente novamente em instantes.";

// A version-4 UUID as 32 hexadecimal digits.
std::string bare_uuid() {
    std::string uuid = vantoria_core::random::uuid_v4();
    std::erase(uuid, '-');
    return uuid;
}

std::string member_text(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool is_binary_reply(const HttpHead& head) {
    const std::string* type = head.header("Content-Type");
    return head.status == 200 && type && *type == octet_stream;
}

// A transfer that ended before its reply was whole: a cancel of the job says so; a body over the
// limit is a reply the client does not read; anything else (a time-out, a cut or reset
// connection) is the way to the service failing.
Error transfer_failure(const HttpFailure& failure) {
    if (failure.kind == HttpFailure::cancelled) return Error::cancelled(cancelled_message);
    if (failure.kind == HttpFailure::over_limit) return Error::malformed(invalid_reply_message);
    return Error::transport(connection_message);
}

// A reply that is not the service's own: a status other than 200 with a body that is not JSON
// (the error page of a proxy or gateway in front of the service).
bool from_a_gateway(const HttpHead& head) {
    const std::string* type = head.header("Content-Type");
    return head.status != 200 &&
           (!type || !std::string_view(*type).starts_with("application/json"));
}

// A status by which the service, or a front of it, says that it cannot answer now (busy,
// throttling, down for maintenance, no reply in time from behind it): nothing about the request
// or the session, and worth trying again later.
bool unavailable(long status) {
    return status == 408 || status == 429 || status >= 500;
}

// A service that cannot answer now, in its own words when it gives some.
Error unavailable_in(const Json& document) {
    std::string words = member_text(document, "error");
    if (vantoria_core::encoding::trim_white_space(words).empty()) words = unavailable_message;
    return Error::transport(std::move(words));
}

double seconds_between(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::optional<uint64_t> parse_offset(const std::string* text) {
    if (!text || text->empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

Result<Json> parse_outside(std::string_view text, size_t max_values) {
    return vantoria_core::json::parse_strict(text, max_json_depth, max_values);
}

size_t reply_values(const Json& request) {
    std::string op = member_text(request, "op");
    return op == "chunk" || op == "manifest" ? max_envelope_values : max_account_values;
}

Result<ServiceReply> read_reply(const Json& request, HttpReply reply) {
    if (is_binary_reply(reply.head)) {
        if (member_text(request, "op") != "chunk" || member_text(request, "encoding") != "binary")
            return fail(unexpected_message);
        auto offset = parse_offset(reply.head.header("X-VT-Offset"));
        if (!offset) return fail(invalid_block_message);
        if (!reply.head.one_length()) return fail(Error::malformed(invalid_block_message));
        if (!reply.body_complete) return fail(transfer_failure(reply.body_failure));
        return ServiceReply{200, {Json{{"offset", *offset}}, std::move(reply.body)}};
    }
    if (!reply.body_complete) return fail(transfer_failure(reply.body_failure));
    auto document = parse_outside(reply.body, reply_values(request));
    if (!document && from_a_gateway(reply.head)) return fail(Error::transport(connection_message));
    if (!document) return fail(Error::malformed(invalid_reply_message));
    return ServiceReply{reply.head.status, {std::move(*document), std::nullopt}};
}

std::string refusal_code(std::string_view words) {
    // The service's words, exactly as it says them, for each refusal the client acts on.
    static constexpr std::pair<std::string_view, const char*> codes[] = {
        {sign_in_first_message, refusal::sign_in_first},
        {"E-mail ou senha incorretos."_tr, refusal::wrong_sign_in},
        {"Requisição inválida ou origem indisponível."_tr, refusal::invalid_request},
    };
    for (const auto& [said, code] : codes)
        if (words == said) return code;
    return {};
}

// The service's refusal in its "error" member, with its code. An "error" text that is empty or
// only white space would leave the user with a blank failure: it counts as none.
Error refusal_in(const Json& document) {
    std::string error = member_text(document, "error");
    std::string code = refusal_code(error);
    if (vantoria_core::encoding::trim_white_space(error).empty()) error = refused_message;
    return Error::refused(std::move(error), std::move(code));
}

Result<HttpRequest> Client::signed_request(std::string serialized) const {
    std::string time =
        std::to_string(static_cast<long long>(std::floor(vantoria_core::account_storage::now())));
    std::string nonce = bare_uuid() + bare_uuid();
    std::string digest = vantoria_core::encoding::hex(vantoria_core::digest::sha256(serialized));
    std::string signing = "POST\n/client\n" + time + "\n" + nonce + "\n" + digest;
    std::string proof =
        vantoria_core::encoding::base64_encode(TRY(sign(device_key_.get(), signing)));
    HttpRequest request{
        base_url_ + "/client",
        {"User-Agent: Vantoria/0.9", "Content-Type: application/json", "X-VT-Key: " + public_key_,
         "X-VT-Time: " + time, "X-VT-Nonce: " + nonce, "X-VT-Proof: " + proof},
        std::move(serialized)};
    request.send_once = true;
    return request;
}

// Each attempt is signed afresh, so that no nonce goes out twice: a request that a pause cut off
// (the server dropped the idle connection while the job stood) is sent again once the job runs
// on, and one whose kept connection closed before the reply is sent again at once, once, over a
// fresh connection (the service may have taken the first: a refusal of the second's envelope then
// says no more than the cut did). Any other failure ends the exchange.
Result<ServiceReply> Client::send_signed(const Json& body, SteadyClock::time_point started) {
    const std::string serialized = vantoria_core::json::dump(body);
    bool resent = false;
    for (;;) {
        HttpRequest request = TRY(signed_request(serialized));
        request.fresh_connection = resent;
        metrics::add(metrics::signing, metrics::seconds_since(started));
        auto sent = metrics::now();
        auto reply = api_.perform(
            request,
            [](const HttpHead& head) {
                return is_binary_reply(head) ? max_block_bytes : max_json_bytes;
            },
            observed_);
        started = metrics::now();
        if (!reply && cut_by_pause(reply.error())) continue;
        if (!reply && reply.error().resend_stopped && !resent) {
            resent = true;
            continue;
        }
        if (!reply) return fail(transfer_failure(reply.error()));
        if (!reply->body_complete && cut_by_pause(reply->body_failure)) continue;
        auto head_at = reply->head_at;
        metrics::add(metrics::http_until_headers, seconds_between(sent, head_at));
        auto read = TRY(read_reply(body, std::move(*reply)));
        metrics::add(metrics::response_body, metrics::seconds_since(head_at));
        if (resent && read.status != 200 &&
            refusal_in(read.content.document).code() == refusal::invalid_request)
            return fail(Error::transport(connection_message));
        return read;
    }
}

Result<Exchanged> Client::exchange(Json body, bool allow_restore) {
    auto started = metrics::now();
    if (!body.is_object()) body = Json::object();
    body["machine"] = TRY(settings_.machine());
    ServiceReply reply = TRY(send_signed(body, started));
    if (reply.status == 200) return std::move(reply.content);
    if (unavailable(reply.status)) return fail(unavailable_in(reply.content.document));

    Error refused = refusal_in(reply.content.document);
    if (allow_restore && refused.code() == refusal::sign_in_first &&
        member_text(body, "op") != "restore") {
        auto saved = TRY(session_->load());
        if (saved) {
            Json restored = TRY(request_once(Json{{"op", "restore"}, {"saved", *saved}}));
            if (restored.is_object() && restored.contains("account") &&
                restored["account"].is_object())
                return exchange(std::move(body), false);
        }
    }
    return fail(std::move(refused));
}

Result<Json> Client::request_once(Json body) {
    Exchanged reply = TRY(exchange(std::move(body), false));
    return std::move(reply.document);
}

}  // namespace vantoria_desktop::central
