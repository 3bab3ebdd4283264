// Signed "api" exchanges over loopback with connection reuse, against plain libcurl sending the
// same signed request (same headers, a fresh time, nonce and proof each time) to the same
// service over one connection, so that both pay the service's signature check. Each benchmark
// reports the median latency of one request (median_us); "signing" reports the RSA signature
// alone, which both sides pay: the client's own cost is signed_api − signing, to be compared
// with plain_curl − signing.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/device_key.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;
namespace central = vantoria_desktop::central;

// Also the number of samples behind each median: the registrations at the end pass it to
// Iterations(), so the library does not choose a count of its own.
constexpr int requests = 1000;

Json session_body() {
    return {{"op", "api"},
            {"path", "session"},
            {"fields", nullptr},
            {"machine", vantoria_devservice::test_machine}};
}

// Posted only by the plain libcurl side; signed_api signs in through Client::action with the same
// account, so a change of credentials has to be made in both places.
Json login_body() {
    return {{"op", "login"},           {"email", "ana@example.com"},
            {"password", "senha-ana"}, {"remember", false},
            {"language", "pt"},        {"machine", vantoria_devservice::test_machine}};
}

// Sorts the caller's vector in place and takes the upper middle: of 1000 samples the one at index
// 500, the 501st smallest. 0.00025 s comes back as 250. Needs at least one sample.
double median_us(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] * 1e6;
}

// Only `request` lies between the two clock readings; storing the sample is not timed.
// SetIterationTime takes effect because the benchmarks are registered with UseManualTime.
void run_timed(benchmark::State& state, const std::function<void()>& request) {
    std::vector<double> samples;
    for (auto _ : state) {
        auto start = Clock::now();
        request();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }
    state.counters["median_us"] = median_us(samples);
}

// Opening the client and signing in come before run_timed, so neither enters the samples. The
// client is declared after the folder and the service it uses and is therefore destroyed before
// them.
void signed_api(benchmark::State& state) {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service(vantoria_devservice::seeded());
    auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    auto client = central::Client::open(temp / "data",
                                        vantoria_devservice::client_settings(service, keychain));
    if (!client) return state.SkipWithError(client.error().text().c_str());
    if (!client->action(
            "login",
            {{"email", "ana@example.com"}, {"password", "senha-ana"}, {"remember", false}}))
        return state.SkipWithError("sign-in failed");
    const Json body = session_body();
    run_timed(state, [&] {
        auto reply = client->exchange(body, true);
        if (!reply) state.SkipWithError(reply.error().text().c_str());
    });
}

// libcurl may deliver one reply in several pieces, hence the append. Returning anything but the
// full byte count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

std::string bare_uuid() {
    std::string uuid = vantoria_core::random::uuid_v4();
    std::erase(uuid, '-');
    return uuid;
}

// Plain libcurl on one handle, posting bodies signed as the client signs them.
class PlainSigned {
  public:
    // `key` is borrowed and must outlive this object; the service's strings are copied. The public
    // key is encoded once here because it is the same for every request.
    PlainSigned(const vantoria_devservice::DevService& service, EVP_PKEY* key)
        : roots_(service.ca_pem()), url_(service.base_url() + "/client"), key_(key) {
        public_key_ = vantoria_core::encoding::base64_encode(*central::public_key_der(key));
        curl_ = curl_easy_init();
        // CURL_BLOB_COPY makes libcurl take its own copy, as `blob` is gone when the constructor
        // returns.
        curl_blob blob{roots_.data(), roots_.size(), CURL_BLOB_COPY};
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
        // The handle keeps the address of reply_, so this object must stay where it was built.
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
    }
    ~PlainSigned() { curl_easy_cleanup(curl_); }

    // The reply's JSON, or nothing when the transfer failed or the reply was not 200.
    std::optional<Json> post(const Json& body) {
        // Serialised once: the digest and the transfer both use this very text, so the proof
        // covers the exact bytes sent.
        std::string text = vantoria_core::json::dump(body);
        // Whole seconds: 1700000000.9 becomes "1700000000".
        std::string time = std::to_string(
            static_cast<long long>(std::floor(vantoria_core::account_storage::now())));
        std::string nonce = bare_uuid() + bare_uuid();
        std::string digest = vantoria_core::encoding::hex(vantoria_core::digest::sha256(text));
        // Five parts joined by newlines, with none at the end. The path must match the one in
        // url_, and the time and nonce must be the strings sent in the headers below.
        auto proof = central::sign(key_, "POST\n/client\n" + time + "\n" + nonce + "\n" + digest);
        if (!proof) return std::nullopt;
        std::string lines[] = {"User-Agent: Vantoria/0.9",
                               "Content-Type: application/json",
                               "X-VT-Key: " + public_key_,
                               "X-VT-Time: " + time,
                               "X-VT-Nonce: " + nonce,
                               "X-VT-Proof: " + vantoria_core::encoding::base64_encode(*proof)};
        curl_slist* headers = nullptr;
        for (const std::string& line : lines)
            headers = curl_slist_append(headers, line.c_str());
        // libcurl keeps only the pointer, so the list is freed after the transfer and every post
        // sets a new one first.
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        // The body is not copied either; `text` has to live until the transfer ends.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
        reply_.clear();
        CURLcode code = curl_easy_perform(curl_);
        curl_slist_free_all(headers);
        long status = 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        // An HTTP error status still gives CURLE_OK here, so both are checked.
        if (code != CURLE_OK || status != 200) return std::nullopt;
        auto document = vantoria_core::json::parse(reply_);
        return document ? std::optional<Json>(std::move(*document)) : std::nullopt;
    }

  private:
    std::string roots_;
    std::string url_;
    EVP_PKEY* key_;
    std::string public_key_;
    std::string reply_;
    CURL* curl_ = nullptr;
};

// The sign-in goes through the same handle as the timed requests, so the first connection and its
// handshake fall outside the samples.
void plain_curl(benchmark::State& state) {
    vantoria_devservice::DevService service(vantoria_devservice::seeded());
    auto key = central::generate_device_key();
    if (!key) return state.SkipWithError(key.error().text().c_str());
    PlainSigned curl(service, key->get());
    auto signed_in = curl.post(login_body());
    if (!signed_in || !signed_in->contains("account")) return state.SkipWithError("sign-in failed");
    const Json body = session_body();
    run_timed(state, [&] {
        auto reply = curl.post(body);
        // A 200 reply without the catalog counts as a failure too.
        if (!reply || !reply->contains("catalog")) state.SkipWithError("request refused");
    });
}

// The text has the shape and length of the one post() signs: a ten-digit time, a 64-character
// nonce and a 64-character digest, 153 bytes in all. It is built before the timing starts.
void signing(benchmark::State& state) {
    auto key = central::generate_device_key();
    std::string text = std::string("POST\n/client\n1700000000\n") + std::string(64, 'a') + "\n" +
                       std::string(64, 'b');
    run_timed(state, [&] { benchmark::DoNotOptimize(central::sign(key->get(), text)); });
}

BENCHMARK(signed_api)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_curl)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(signing)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
