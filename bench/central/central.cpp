// Signed "api" exchanges over loopback with connection reuse, against libcurl posting the same
// bodies unsigned to the same service over one connection. Each benchmark reports the median
// latency of one request (median_us); "signing" reports the signing cost per request alone.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>

#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/device_key.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;

constexpr int requests = 1000;

const Json& body() {
    static const Json value = {{"op", "api"},
                               {"path", "session"},
                               {"fields", nullptr},
                               {"machine", vantoria_devservice::test_machine}};
    return value;
}

double median_us(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2] * 1e6;
}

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

void signed_api(benchmark::State& state) {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service(vantoria_devservice::seeded());
    auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    auto client = vantoria_desktop::central::Client::open(
        temp / "data", vantoria_devservice::client_settings(service, keychain));
    if (!client) return state.SkipWithError(client.error().c_str());
    if (!client->action(
            "login",
            {{"email", "ana@example.com"}, {"password", "senha-ana"}, {"remember", false}}))
        return state.SkipWithError("sign-in failed");
    run_timed(state, [&] {
        auto reply = client->exchange(body(), true);
        if (!reply) state.SkipWithError(reply.error().c_str());
    });
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

void plain_curl(benchmark::State& state) {
    vantoria_devservice::DevService service(vantoria_devservice::seeded());
    std::string roots = service.ca_pem();
    std::string url = service.base_url() + "/client";
    std::string text = vantoria_core::json::dump(body());
    CURL* curl = curl_easy_init();
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    run_timed(state, [&] {
        if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    });
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}

void signing(benchmark::State& state) {
    auto key = vantoria_desktop::central::generate_device_key();
    std::string text = std::string("POST\n/client\n1700000000\n") + std::string(64, 'a') + "\n" +
                       std::string(64, 'b');
    run_timed(state,
              [&] { benchmark::DoNotOptimize(vantoria_desktop::central::sign(key->get(), text)); });
}

BENCHMARK(signed_api)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_curl)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(signing)->Iterations(requests)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
