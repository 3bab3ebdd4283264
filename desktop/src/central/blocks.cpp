// Block requests: one signed "chunk" request per block, answered with the bytes, with Base64
// inside JSON, or with an authorisation to fetch the block from object storage, whose passing
// failures are retried with waits of 1, 2, 4 and 8 seconds.
#include "desktop/src/central/blocks.hpp"

#include "core/src/encoding/base64.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;
namespace metrics = download_metrics;

constexpr int attempts = 5;
// Waits are slept in slices of this length, so a cancel is noticed between slices and not only
// after the full wait.
constexpr auto tick = std::chrono::milliseconds(100);
constexpr size_t max_url_bytes = 8192;
constexpr size_t max_header_bytes = 256;
constexpr const char* exhausted_message =
    "O download foi interrompido após várias tentativas. Verifique sua conexão e use Continuar "
    "instalação. Os arquivos já baixados foram mantidos.";
constexpr const char* insecure_message = "Resposta de download inválida ou conexão não segura.";

// A member that is missing or not an unsigned integer counts as unequal, so the typed read is
// reached only when it fits.
bool is_unsigned_equal(const Json& reply, const char* name, uint64_t expected) {
    auto found = reply.find(name);
    return found != reply.end() && is_unsigned_integer(*found) &&
           found->get<uint64_t>() == expected;
}

// Values are later joined into "name: value" lines, where a CR or LF would start another header.
bool is_header_value(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= max_header_bytes &&
           text.find_first_of("\r\n") == std::string::npos;
}

// Bytes from 0x80 up fail whether char is signed (they are negative, below 0x20) or unsigned (they
// exceed 0x7e).
bool is_printable_ascii(const std::string& text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// The scale ends at 85, not 100: half the bytes give 42.5. A total of 0 is divided as 1.
double percent(uint64_t done, uint64_t total) {
    return static_cast<double>(done) / static_cast<double>(std::max<uint64_t>(total, 1)) * 85;
}

// A wait of `ticks` × 100 ms that honours the job's pause and cancel.
Result<void> wait(const Control& control, const Settings& settings, int ticks) {
    for (int i = 0; i < ticks; ++i) {
        TRY(control.checkpoint());
        settings.sleep(tick);
    }
    TRY(control.checkpoint());
    TRY(control.checkpoint());
    return {};
}

// The part of a storage address after the prefix names an object under the prefix: its path
// holds no "." or ".." segment, and no percent-encoded full stop, slash or backslash that a
// server could decode into one. (The agent sends the path as it stands, without resolving.)
bool stays_under_prefix(std::string_view rest) {
    // Only the path is examined, so an encoded slash in the query is allowed: "a/b?s=x%2Fy" passes
    // while "a/b%2Fc" is refused.
    std::string_view path = rest.substr(0, rest.find('?'));
    for (size_t percent = path.find('%'); percent != std::string_view::npos;
         percent = path.find('%', percent + 1)) {
        // A "%" at the very end gives an empty code here, not an exception, because substr accepts
        // a start equal to the size.
        std::string code(path.substr(percent + 1, 2));
        for (char& c : code)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (code == "2E" || code == "2F" || code == "5C") return false;
    }
    return !vantoria_core::paths::has_dot_segment(path);
}

// The GET of a storage block; one that a pause cut off (the server dropped the idle connection
// while the job stood) is sent again once the job runs on, and one that a kept connection
// answered with the leftovers of an earlier reply is sent again at once on a fresh connection.
std::expected<HttpReply, HttpFailure> fetch(HttpAgent& agent, HttpRequest request, uint64_t length,
                                            const Control* control) {
    // These repeats do not count as attempts of retry_download. The stale-connection repeat
    // happens at most once, since it sets fresh_connection on the local copy of the request;
    // repeats after a pause have no limit.
    for (;;) {
        auto response = agent.perform(
            request, [length](const HttpHead&) { return length; }, control);
        if (!response && response.error().stale_connection && !request.fresh_connection) {
            request.fresh_connection = true;
            continue;
        }
        // A pause can cut the transfer after the head has arrived, which leaves a response with an
        // incomplete body, or earlier, which leaves only an error; both places are checked.
        bool cut = response ? !response->body_complete && cut_by_pause(response->body_failure)
                            : cut_by_pause(response.error());
        if (!cut) return response;
    }
}

}  // namespace

// An empty optional means the failure may pass and the block can be asked for again; an error ends
// the download. Cancellation is an error here, so it is never retried.
StorageOutcome storage_failure(const HttpFailure& failure) {
    switch (failure.kind) {
        case HttpFailure::resolve:
        case HttpFailure::connect:
        case HttpFailure::io:
        case HttpFailure::timeout:
            return std::nullopt;
        case HttpFailure::cancelled:
            return fail(
                vantoria_core::Error::cancelled(vantoria_core::pipeline::cancelled_message));
        case HttpFailure::over_limit:
            return fail(vantoria_core::Error::malformed(insecure_message));
        case HttpFailure::other:
            break;
    }
    // A TLS failure, a head that does not read as one: the way to storage is not safe.
    return fail(vantoria_core::Error::transport(insecure_message));
}

// Checks the authorisation completely before any request goes out, then checks that the reply is
// exactly the authorised range. The result has three forms: the bytes, an empty optional for a
// failure worth retrying, or a final error.
StorageOutcome Client::r2_block(const Json& reply, uint64_t offset, uint64_t size) {
    if (!reply.contains("url") || !reply["url"].is_string())
        return fail("Destino de download inválido");
    if (!reply.contains("length") || !is_unsigned_integer(reply["length"]))
        return fail("Trecho inválido");
    const std::string& url = reply["url"].get_ref<const std::string&>();
    uint64_t length = reply["length"].get<uint64_t>();
    const std::string& prefix = settings_.storage_prefix;
    // The order of these tests matters: the prefix must match before it is cut off, and offset >=
    // size must be ruled out before size - offset, which would otherwise wrap around.
    if (!url.starts_with(prefix) || !stays_under_prefix(url.substr(prefix.size())) ||
        url.find_first_of("\n\r#\\") != std::string::npos || offset >= size ||
        url.size() > max_url_bytes ||
        length != std::min<uint64_t>(max_block_bytes, size - offset) ||
        !is_unsigned_equal(reply, "offset", offset) || !is_unsigned_equal(reply, "size", size))
        return fail("Autorização de download inválida.");

    const Json* headers = reply.contains("headers") ? &reply["headers"] : nullptr;
    const char* names[] = {"range", "if-match", "x-vt-download-proof"};
    // Exactly three members, together with the presence of all three names below, means that no
    // further header can be slipped into the request.
    if (!headers || !headers->is_object() || headers->size() != 3)
        return fail("Cabeçalhos inválidos");
    for (const char* name : names)
        if (!headers->contains(name) || !is_header_value((*headers)[name]))
            return fail("Cabeçalhos inválidos");
    // HTTP ranges include their last byte, hence the - 1: offset 100 and length 50 must read
    // "bytes=100-149", and with size 1000 the reply must say "bytes 100-149/1000".
    std::string last = std::to_string(offset + length - 1);
    if ((*headers)["range"] != "bytes=" + std::to_string(offset) + "-" + last)
        return fail("Trecho não autorizado");

    HttpRequest request{url, {"User-Agent: Vantoria/1.0"}, std::nullopt};
    for (const char* name : names)
        request.headers.push_back(std::string(name) + ": " + (*headers)[name].get<std::string>());
    auto sent = metrics::now();
    auto response = fetch(storage_, request, length, observed_);
    if (!response) return storage_failure(response.error());
    auto head_at = response->head_at;
    metrics::add(metrics::http_until_headers,
                 std::chrono::duration<double>(head_at - sent).count());

    long status = response->head.status;
    // A 403 can pass too, because retry_download asks for a new authorisation on every attempt.
    if (status == 500 || status == 502 || status == 503 || status == 504 || status == 403 ||
        status == 408 || status == 429)
        return std::nullopt;
    // Even a 200 is refused: it would carry the whole object and not the requested range.
    if (status != 206)
        return fail("Não foi possível baixar este trecho. Tente continuar a instalação.");
    const std::string* range = response->head.header("Content-Range");
    std::string expected =
        "bytes " + std::to_string(offset) + "-" + last + "/" + std::to_string(size);
    if (!range || !is_printable_ascii(*range) || *range != expected || !response->head.one_length())
        return fail("Trecho recebido inválido.");
    // A broken body is sorted like a failed request, so a timeout halfway is retried and the
    // partial bytes are dropped.
    if (!response->body_complete) return storage_failure(response->body_failure);
    metrics::add(metrics::response_body, metrics::seconds_since(head_at));
    if (response->body.size() < length) return std::nullopt;
    return std::move(response->body);
}

// Moves the bytes out of reply.block when it is set, so call it once per reply. The caller must
// pass an offset no greater than size, or size - offset wraps and the last bound no longer holds.
Result<std::string> block_bytes(Exchanged& reply, uint64_t offset, uint64_t size) {
    std::string bytes;
    if (reply.block) {
        bytes = std::move(*reply.block);
    } else {
        const Json& document = reply.document;
        if (!document.is_object() || !document.contains("data") || !document["data"].is_string())
            return fail("Trecho ausente");
        auto timer = metrics::timer(metrics::legacy_base64_decode);
        auto decoded =
            vantoria_core::encoding::base64_decode(document["data"].get_ref<const std::string&>());
        if (!decoded) return fail("Base64 inválido");
        bytes = std::move(*decoded);
    }
    const Json& document = reply.document;
    // The offset is required in the document for every form, including those whose bytes came
    // outside the JSON.
    bool at_offset = document.is_object() && document.contains("offset") &&
                     is_unsigned_integer(document["offset"]) &&
                     document["offset"].get<uint64_t>() == offset;
    // Only an empty or oversized block is refused; one shorter than the space left passes, so its
    // real size decides where the next block starts.
    if (!at_offset || bytes.empty() || bytes.size() > max_block_bytes ||
        bytes.size() > size - offset)
        return fail("Trecho inválido");
    return bytes;
}

Result<Exchanged> retry_download(const Control& control, Client& client,
                                 const BlockPosition& position, const ProgressCallback& progress) {
    TRY(control.checkpoint());
    ObservedTransfers observed(client, control);
    for (int attempt = 1;; ++attempt) {
        // Built anew on each pass because exchange takes it by move. Without a manifest the member
        // is sent as null.
        Json request = {
            {"op", "chunk"},
            {"encoding", "binary"},
            {"transport", "r2-v1"},
            {"product", position.product},
            {"installation", position.installation},
            {"manifest", position.manifest ? position.manifest->value("id", Json()) : Json()},
            {"file", position.file},
            {"offset", position.offset}};
        // A failure of the exchange itself leaves at once; only storage failures are retried by
        // this loop.
        Exchanged reply = TRY(client.exchange(std::move(request), true));
        const Json& document = reply.document;
        // Any other transport is handed back as it came, with its bytes still unchecked;
        // block_bytes does that.
        if (!document.is_object() || document.value("transport", Json()) != "r2") return reply;
        auto block = TRY(client.r2_block(document, position.offset, position.size));
        if (block) return Exchanged{document, std::move(*block)};
        // Tested before the wait, so the fifth failure is reported without a further delay.
        if (attempt == attempts) return fail(vantoria_core::Error::transport(exhausted_message));
        if (progress)
            progress({.file = position.path,
                      .phase = "retry-download",
                      .percent = percent(position.done, position.total),
                      .bytes = position.done,
                      .total = position.total});
        // The shift doubles the ticks: attempts 1 to 4 wait 10, 20, 40 and 80 ticks of 100 ms, 15
        // seconds altogether.
        TRY(wait(control, client.settings(), 10 << (attempt - 1)));
    }
}

}  // namespace vantoria_desktop::central
