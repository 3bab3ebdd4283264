// The per-file cost of resuming a download of many empty files (every file already in place,
// the earlier receipt of the same folder still there), at 8,000 and at 32,000 files; the goal is
// a per-file cost at 32,000 within 1.2 times that at 8,000. Each run is a fresh process (this
// executable with "--child <files>"), the two sizes interleaved with their order rotating from
// round to round (8,000 first in even rounds, 32,000 first in odd ones), so that neither size
// always runs first; minimum and median per size.
//
// What a run measures: one download_selected call. What the harness adds to it: the development
// service signing and sending the manifest of the files, reported as "manifest" (one separate
// manifest request of the same size, measured in the same child just before).
//
// bench_resume [rounds]   (default 5)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/rounds/rounds.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using vantoria_core::json::Json;
using Clock = std::chrono::steady_clock;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr int files_per_folder = 500;
constexpr int sizes[] = {8000, 32000};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sets up the library, downloads it once, then measures the manifest request alone and the
// resume; prints "<resume seconds> <manifest seconds>".
int child(int count) {
    vantoria_test::TempDir temp;
    vantoria_devservice::DevService service{vantoria_devservice::seeded()};
    Json library = {{"product", product}, {"folder", "Grande"}, {"files", Json::array()}};
    for (int i = 0; i < count; ++i)
        library["files"].push_back({{"path", "Samples/d" + std::to_string(i / files_per_folder) +
                                                 "/f" + std::to_string(i) + ".ncw"},
                                    {"size", 0},
                                    {"seed", i}});
    service.publish(library);
    auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    auto client = vantoria_desktop::central::Client::open(
        temp / "data", vantoria_devservice::client_settings(service, keychain));
    if (!client) return std::fprintf(stderr, "%s\n", client.error().text().c_str()), 1;
    std::string target = temp / "Libraries/Grande";
    vantoria_core::pipeline::Control control;
    auto run = [&] {
        return client->download_selected({.product = product,
                                          .installation = installation,
                                          .folder = "Grande",
                                          .target = target},
                                         control, {});
    };
    if (auto first = run(); !first)
        return std::fprintf(stderr, "%s\n", first.error().text().c_str()), 1;

    auto start = Clock::now();
    if (auto manifest = client->signed_manifest(product, installation); !manifest)
        return std::fprintf(stderr, "%s\n", manifest.error().text().c_str()), 1;
    double manifest_seconds = seconds_since(start);
    start = Clock::now();
    if (auto resumed = run(); !resumed)
        return std::fprintf(stderr, "%s\n", resumed.error().text().c_str()), 1;
    double resume_seconds = seconds_since(start);
    std::printf("%.6f %.6f\n", resume_seconds, manifest_seconds);
    return 0;
}

struct Sample {
    double resume = 0;
    double manifest = 0;
};

Sample spawn_child(int count) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string files = std::to_string(count);
    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {self.data(), const_cast<char*>("--child"), files.data(), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    Sample sample;
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf", &sample.resume, &sample.manifest) != 2)
        return {};
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--child") return child(std::atoi(argv[2]));
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> per_file[2], manifest_per_file[2];
    bool ran = vantoria_bench::interleaved(rounds, 2, [&](int, int side) {
        Sample sample = spawn_child(sizes[side]);
        if (sample.resume <= 0) return false;
        per_file[side].push_back(sample.resume / sizes[side] * 1e6);
        manifest_per_file[side].push_back(sample.manifest / sizes[side] * 1e6);
        return true;
    });
    if (!ran) return std::fprintf(stderr, "a run failed\n"), 1;
    std::printf("%-8s %14s %14s %22s\n", "files", "min us/file", "median us/file",
                "manifest median us/file");
    for (int side = 0; side < 2; ++side)
        std::printf("%-8d %14.2f %14.2f %22.2f\n", sizes[side],
                    *std::min_element(per_file[side].begin(), per_file[side].end()),
                    median(per_file[side]), median(manifest_per_file[side]));
    double min_ratio = *std::min_element(per_file[1].begin(), per_file[1].end()) /
                       *std::min_element(per_file[0].begin(), per_file[0].end());
    std::printf("per-file cost at %d / at %d: min %.2fx, median %.2fx (goal: within 1.2x)\n",
                sizes[1], sizes[0], min_ratio, median(per_file[1]) / median(per_file[0]));
    return 0;
}
