// A generated 2 GiB library (four files of 512 MiB) downloaded over loopback from the development
// service, in the binary and the object-storage forms, against curl fetching the same blocks
// from the same object-storage server followed by `openssl dgst -sha256` of the four files;
// digest_file of a warm 1 GiB file against `openssl dgst -sha256`; and the peak resident memory
// of a whole download run in a child process. Counters: MiB_per_s (throughput), peak_MiB, and
// load1 (the machine's one-minute load average when the benchmark started).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/src/encoding/base64.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/download.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr uint64_t mib = 1024 * 1024;
constexpr uint64_t file_size = 512 * mib;
constexpr int file_count = 4;
constexpr uint64_t block = 8 * mib;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void note_load(benchmark::State& state) {
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
}

void report(benchmark::State& state, double seconds, uint64_t bytes) {
    state.SetIterationTime(seconds);
    state.counters["MiB_per_s"] = static_cast<double>(bytes) / mib / seconds;
}

// The service with the library, its files' digests computed once.
struct Bench {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service{vantoria_devservice::seeded()};
    std::shared_ptr<vantoria_desktop::platform::keychain::MemoryKeychain> keychain =
        std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    Json files = Json::array();

    Bench() {
        Json library = {{"product", product}, {"folder", "Grande"}, {"files", Json::array()}};
        for (int i = 0; i < file_count; ++i)
            library["files"].push_back({{"path", "Samples/part-" + std::to_string(i) + ".ncw"},
                                        {"size", file_size},
                                        {"seed", 40 + i}});
        service.publish(library);
        files = service.manifest(product, installation)["files"];
        for (int i = 0; i < file_count; ++i)
            library["files"][i]["sha256"] = files[i]["sha256"];
        publish_as = library;
    }
    void publish(const std::string& form) {
        Json library = publish_as;
        library["form"] = form;
        service.publish(library);
    }
    std::string target() const { return temp / "Libraries/Grande"; }
    void clear() const {
        std::filesystem::remove_all(target());
        std::filesystem::remove_all(temp / "data");
    }

  private:
    Json publish_as;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

void download(benchmark::State& state, const std::string& form) {
    note_load(state);
    Bench& b = bench();
    b.publish(form);
    for (auto _ : state) {
        b.clear();
        auto client = vantoria_desktop::central::Client::open(
            b.temp / "data", vantoria_devservice::client_settings(b.service, b.keychain));
        if (!client) return state.SkipWithError(client.error().c_str());
        vantoria_core::pipeline::Control control;
        auto start = Clock::now();
        auto done = client->download_selected(product, installation, "Grande", b.target(),
                                              std::nullopt, control, std::nullopt, {});
        double seconds = seconds_since(start);
        if (!done) return state.SkipWithError(done.error().c_str());
        report(state, seconds, file_size * file_count);
    }
    b.clear();
}

void download_binary(benchmark::State& state) {
    download(state, "binary");
}
void download_storage(benchmark::State& state) {
    download(state, "storage");
}

int shell(const std::string& command) {
    return std::system(command.c_str());
}

// One curl run per file: every block with the headers the service hands out, bodies appended
// to the file; then one openssl run over the four files.
void curl_plus_openssl(benchmark::State& state) {
    note_load(state);
    Bench& b = bench();
    b.publish("storage");
    std::string folder = b.temp / "curl";
    std::filesystem::create_directories(folder);
    std::string ca = folder + "/ca.pem";
    std::ofstream(ca) << b.service.ca_pem();
    std::string names;
    for (int i = 0; i < file_count; ++i) {
        std::ofstream config(folder + "/config-" + std::to_string(i));
        for (uint64_t offset = 0; offset < file_size; offset += block) {
            Json reply = b.service.storage_authorization(product, i, offset);
            // Options after "next" start afresh, so every block names them again.
            config << "url = \"" << reply["url"].get<std::string>() << "\"\n"
                   << "cacert = \"" << ca << "\"\nfail\nuser-agent = \"Vantoria/1.0\"\n";
            for (const char* name : {"range", "if-match", "x-vt-download-proof"}) {
                std::string value = reply["headers"][name];
                std::string escaped;
                for (char c : value) {
                    if (c == '"' || c == '\\') escaped += '\\';
                    escaped += c;
                }
                config << "header = \"" << name << ": " << escaped << "\"\n";
            }
            if (offset + block < file_size) config << "next\n";
        }
        names += " " + folder + "/part-" + std::to_string(i);
    }
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < file_count; ++i) {
            std::string part = folder + "/part-" + std::to_string(i);
            if (shell("curl -sS -K " + folder + "/config-" + std::to_string(i) + " > " + part) != 0)
                return state.SkipWithError("curl failed");
        }
        if (shell("openssl dgst -sha256" + names + " > " + folder + "/digests") != 0)
            return state.SkipWithError("openssl failed");
        double seconds = seconds_since(start);
        std::ifstream digests(folder + "/digests");
        std::string line;
        for (int i = 0; std::getline(digests, line); ++i)
            if (line.substr(line.size() - 64) != b.files[i]["sha256"])
                return state.SkipWithError("curl fetched other bytes");
        report(state, seconds, file_size * file_count);
    }
    std::filesystem::remove_all(folder);
}

// A warm 1 GiB file.
std::string digest_input() {
    static std::string path = [] {
        std::string file = bench().temp / "digest-input";
        std::ofstream out(file, std::ios::binary);
        for (uint64_t offset = 0; offset < 1024 * mib; offset += block)
            out << vantoria_devservice::file_bytes(7, offset, block);
        out.close();
        vantoria_core::pipeline::Control control;
        (void)vantoria_desktop::central::digest_file(file, control, {});
        return file;
    }();
    return path;
}

void digest_file(benchmark::State& state) {
    note_load(state);
    std::string file = digest_input();
    vantoria_core::pipeline::Control control;
    for (auto _ : state) {
        auto start = Clock::now();
        auto digest = vantoria_desktop::central::digest_file(file, control, [](uint64_t) {});
        double seconds = seconds_since(start);
        if (!digest) return state.SkipWithError(digest.error().c_str());
        report(state, seconds, 1024 * mib);
    }
}

void openssl_dgst(benchmark::State& state) {
    note_load(state);
    std::string file = digest_input();
    for (auto _ : state) {
        auto start = Clock::now();
        if (shell("openssl dgst -sha256 " + file + " > /dev/null") != 0)
            return state.SkipWithError("openssl failed");
        report(state, seconds_since(start), 1024 * mib);
    }
}

// The whole download in the tests' download child; its peak resident set as it reports it
// (the maxrss of wait4 would start from this process's own, inherited across the exec).
void peak_memory(benchmark::State& state, const std::string& form) {
    note_load(state);
    Bench& b = bench();
    b.publish(form);
    auto endpoints = vantoria_devservice::endpoints(b.service);
    Json request = {{"base_url", endpoints.base_url},
                    {"storage_prefix", endpoints.storage_prefix},
                    {"server_key", vantoria_core::encoding::base64_encode(endpoints.server_key)},
                    {"ca_pem", endpoints.ca_pem},
                    {"data", b.temp / "data"},
                    {"target", b.target()},
                    {"product", product},
                    {"installation", installation},
                    {"folder", "Grande"},
                    {"keychain", Json::array()},
                    {"report_peak", true}};
    std::string request_path = b.temp / "request.json";
    std::string peak_path = b.temp / "peak.txt";
    std::ofstream(request_path) << request.dump();
    std::string program = VT_DOWNLOAD_CHILD;
    for (auto _ : state) {
        b.clear();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, peak_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char* argv[] = {program.data(), request_path.data(), nullptr};
        pid_t pid = 0;
        auto start = Clock::now();
        int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return state.SkipWithError("cannot start the download child");
        int status = 0;
        ::waitpid(pid, &status, 0);
        double seconds = seconds_since(start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("the download child failed");
        report(state, seconds, file_size * file_count);
        std::ifstream peak(peak_path);
        std::string word;
        double kib = 0;
        peak >> word >> kib;
        if (word != "peak_kib") return state.SkipWithError("the download child told no peak");
        state.counters["peak_MiB"] = kib / 1024;
    }
    b.clear();
}

void peak_memory_binary(benchmark::State& state) {
    peak_memory(state, "binary");
}
void peak_memory_storage(benchmark::State& state) {
    peak_memory(state, "storage");
}

BENCHMARK(download_binary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(download_storage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(curl_plus_openssl)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(digest_file)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(openssl_dgst)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(peak_memory_binary)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(peak_memory_storage)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
