// What one reply of the central service costs in memory: the peak resident set (VmHWM) of the
// tests' download child, in a fresh process each run, while it reads one reply from the
// development service running in this process:
// - sign_in: an ordinary sign-in (the baseline of a client process);
// - hostile_sign_in, hostile_sync, hostile_manifest: a reply of 45 MiB of {"a":[[],[],...]}
//   (15.7 million empty arrays, within the 48 MiB cap) to a sign-in, a sync ("api" "session")
//   and a manifest request; each must be refused ("Resposta inválida do servidor");
// - manifest_50000: a signed manifest of 50,000 files;
// - manifest_largest: the largest signed manifest the client accepts: as many file entries as
//   the count of values of a manifest document and the 48 MiB cap of its Base64 envelope allow.
// Each case runs VT_BENCH_ROUNDS times (default 3); counters: peak_MiB_min, peak_MiB_median and
// peak_MiB_max, reply_MiB (the scripted reply's size), files for the manifests, and load1. The
// target: no reply takes the child above 256 MiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/rounds/rounds.hpp"
#include "core/src/encoding/base64.hpp"
#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
namespace central = vantoria_desktop::central;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr double mib = 1024 * 1024;

const int rounds = [] {
    const char* text = std::getenv("VT_BENCH_ROUNDS");
    return text && *text ? std::atoi(text) : 3;
}();

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string empty_arrays(size_t bytes) {
    std::string text = R"({"a":[[])";
    text.reserve(bytes);
    while (text.size() + 5 <= bytes)
        text += ",[]";
    return text + "]}";
}

// A manifest document of `count` file entries, each as a real one: a path in a folder, a size,
// the file's digest and its source digest.
Json manifest_of(size_t count) {
    Json files = Json::array();
    std::string sha(64, 'c');
    for (size_t i = 0; i < count; ++i)
        files.push_back({{"path", "Samples/Folder " + std::to_string(i / 1000) + "/Sample " +
                                      std::to_string(i) + ".ncw"},
                         {"size", 1048576 + i},
                         {"sha256", sha},
                         {"source_sha256", sha}});
    return {{"product", product},
            {"installation", installation},
            {"folder", "Grande"},
            {"id", "m-101"},
            {"releases", {{"instruments", "I1"}, {"samples", "S1"}}},
            {"files", std::move(files)}};
}

struct Bench {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service{vantoria_devservice::seeded()};
    Json keychain_items = Json::array();
    std::string hostile = empty_arrays(45 * 1024 * 1024);
    std::string envelope_50000;
    std::string envelope_largest;
    size_t largest = 0;

    Bench() {
        auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
        // Only makes the device key.
        (void)central::Client::open(temp / "data",
                                    vantoria_devservice::client_settings(service, keychain));
        for (const auto& [item, secret] : keychain->items())
            keychain_items.push_back({item.first, item.second, secret});
        envelope_50000 = envelope(manifest_of(50'000));
        // Five values an entry, besides the document's own dozen; then as many as fit the cap.
        largest = (central::max_manifest_values - 12) / 5;
        for (;; largest -= largest / 50) {
            envelope_largest = envelope(manifest_of(largest));
            if (envelope_largest.size() <= central::max_json_bytes) break;
        }
    }
    std::string envelope(const Json& document) const {
        std::string payload = vantoria_core::json::dump(document);
        return Json{{"payload", vantoria_core::encoding::base64_encode(payload)},
                    {"signature", service.sign(payload)}}
            .dump();
    }
};

Bench& bench() {
    static Bench instance;
    return instance;
}

struct Case {
    const char* name;
    Json exchange;            // the request the child sends; null: it reads the signed manifest
    const std::string* body;  // the scripted reply; null: the service's own
    bool refused;
    size_t files;
};

// One run of the child; its peak resident set in MiB.
std::optional<double> run(Bench& b, const Case& c, std::string& failure) {
    if (c.body) {
        vantoria_devservice::Fault fault;
        fault.op = c.exchange.is_null() ? "manifest" : c.exchange["op"].get<std::string>();
        fault.status = 200;
        fault.body = *c.body;
        b.service.script(fault);
    }
    auto endpoints = vantoria_devservice::endpoints(b.service);
    Json request = {{"base_url", endpoints.base_url},
                    {"storage_prefix", endpoints.storage_prefix},
                    {"server_key", vantoria_core::encoding::base64_encode(endpoints.server_key)},
                    {"ca_pem", endpoints.ca_pem},
                    {"data", b.temp / "data"},
                    {"product", product},
                    {"installation", installation},
                    {"keychain", b.keychain_items},
                    {"report_peak", true}};
    if (c.exchange.is_null()) {
        request["manifest_only"] = true;
    } else {
        request["exchange"] = c.exchange;
    }
    std::string request_path = b.temp / "request.json";
    std::string err_path = b.temp / "child.err";
    std::ofstream(request_path) << request.dump();
    bool ok = vantoria_bench::run({VT_DOWNLOAD_CHILD, request_path}, "/dev/null", err_path);
    std::string err = read_text(err_path);
    if (ok == c.refused) {
        failure = std::string(c.name) + (ok ? ": accepted" : ": failed: ") + err;
        return std::nullopt;
    }
    size_t at = err.find("peak_kib ");
    if (at == std::string::npos) {
        failure = std::string(c.name) + ": no peak";
        return std::nullopt;
    }
    return std::strtod(err.c_str() + at + 9, nullptr) / 1024;
}

void reply_memory(benchmark::State& state) {
    vantoria_bench::note_load(state);
    Bench& b = bench();
    Json sign_in = {{"op", "login"},
                    {"email", "ana@example.com"},
                    {"password", "senha-ana"},
                    {"remember", false}};
    Json sync = {{"op", "api"}, {"path", "session"}, {"fields", nullptr}};
    const Case cases[] = {
        {"sign_in", sign_in, nullptr, false, 0},
        {"hostile_sign_in", sign_in, &b.hostile, true, 0},
        {"hostile_sync", sync, &b.hostile, true, 0},
        {"hostile_manifest", Json(), &b.hostile, true, 0},
        {"manifest_50000", Json(), &b.envelope_50000, false, 50'000},
        {"manifest_largest", Json(), &b.envelope_largest, false, b.largest},
    };
    const Case& c = cases[state.range(0)];
    state.SetLabel(c.name);
    for (auto _ : state) {
        vantoria_bench::Samples peaks;
        for (int round = 0; round < rounds; ++round) {
            std::string failure;
            auto peak = run(b, c, failure);
            if (!peak) return state.SkipWithError(failure.c_str());
            peaks.add(*peak);
        }
        peaks.report(state, "peak_MiB");
        if (c.files) state.counters["files"] = static_cast<double>(c.files);
        if (c.body) state.counters["reply_MiB"] = static_cast<double>(c.body->size()) / mib;
    }
}

BENCHMARK(reply_memory)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
