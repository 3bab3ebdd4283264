// Peak memory (the largest resident set) and wall time of the privileged writer on one request,
// each run a fresh writer process started as root, the kinds interleaved round by round:
// - "empty": an empty request file, refused at once: what the harness and the writer's own
//   start cost, for comparison;
// - "valid_4x1MiB" and "valid_64_files": the largest valid requests, an "uninstall" of four
//   files of 1 MiB and of 64 files of 64 KiB (4 MiB in all, the limit), of files that are not
//   there, so nothing on the machine changes;
// - "hostile_array": just under 48 MiB of [{},{},...] as the request text;
// - "hostile_payload": an envelope whose document is such an array;
// - "hostile_strings": just under 48 MiB of entries whose contents fill the request, refused by
//   the size limit of the file set after the fourth file.
// Reported per kind: the minimum and the median over the rounds, in MiB and seconds.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/src/authorization/authorization.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/random/random.hpp"

namespace {

namespace authorization = vantoria_core::authorization;
using vantoria_core::encoding::base64_encode;

constexpr size_t request_size = 50'331'647;

std::string array_of_objects(size_t size) {
    std::string text = "[";
    text.reserve(size);
    while (text.size() + 4 <= size)
        text += text.size() > 1 ? ",{}" : "{}";
    return text + "]";
}

authorization::RemoteFile file_entry(size_t index, const std::string& content) {
    return {"/Library/Vantoria Bench/absent-" + std::to_string(index), base64_encode(content),
            authorization::hex(vantoria_core::digest::sha256(content))};
}

std::string uninstall(size_t count, size_t size) {
    authorization::Manifest manifest;
    manifest.operation = "uninstall";
    manifest.request = vantoria_core::random::uuid_v4();
    for (size_t i = 0; i < count; ++i)
        manifest.files.push_back(file_entry(i, std::string(size, static_cast<char>('a' + i % 26))));
    return authorization::envelope(manifest);
}

// Entries of 1,000,000 content bytes until the request is just under the limit.
std::string strings_filling_the_request() {
    authorization::Manifest manifest;
    manifest.operation = "uninstall";
    manifest.request = vantoria_core::random::uuid_v4();
    while (authorization::envelope(manifest).size() + 1'800'000 < request_size)
        manifest.files.push_back(file_entry(manifest.files.size(), std::string(1'000'000, 'z')));
    return authorization::envelope(manifest);
}

struct Kind {
    std::string name;
    std::string path;
    std::vector<double> mib, seconds;
};

std::vector<Kind> prepare(const std::string& folder) {
    std::map<std::string, std::string> texts = {
        {"a_empty", ""},
        {"b_valid_4x1MiB", uninstall(4, 1'048'576)},
        {"c_valid_64_files", uninstall(64, 65'536)},
        {"d_hostile_array", array_of_objects(request_size)},
        {"e_hostile_payload",
         "{\"payload\":\"" + base64_encode(array_of_objects(request_size / 4 * 3 - 64)) + "\"}"},
        {"f_hostile_strings", strings_filling_the_request()},
    };
    std::vector<Kind> kinds;
    for (const auto& [name, text] : texts) {
        std::string path = folder + "/" + name + ".json";
        std::ofstream(path, std::ios::binary).write(text.data(), std::streamsize(text.size()));
        kinds.push_back({name.substr(2), path, {}, {}});
    }
    return kinds;
}

struct Run {
    double mib;
    double seconds;
    int status;
};

// Starts the writers from a small process of its own, forked before the requests are built:
// a child's peak resident set counts the pages it shared with its parent at the fork, so the
// writers are forked from this one, not from the benchmark holding the requests in memory.
class Starter {
  public:
    Starter() {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(to[1]);
            close(from[0]);
            serve(to[0], from[1]);
        }
        close(to[0]);
        close(from[1]);
        to_ = to[1];
        from_ = from[0];
    }
    ~Starter() {
        close(to_);
        close(from_);
        int status;
        waitpid(pid_, &status, 0);
    }

    bool run(Kind& kind) {
        char path[256] = {};
        kind.path.copy(path, sizeof path - 1);
        Run result{};
        if (write(to_, path, sizeof path) != sizeof path ||
            read(from_, &result, sizeof result) != sizeof result)
            return false;
        kind.mib.push_back(result.mib);
        kind.seconds.push_back(result.seconds);
        // 0 for the valid requests, 1 for a refusal; never an internal fault (101) or a signal.
        return result.status == 0 || result.status == 1;
    }

  private:
    [[noreturn]] static void serve(int in, int out) {
        char path[256];
        while (read(in, path, sizeof path) == sizeof path) {
            Run result = run_writer(path);
            if (write(out, &result, sizeof result) != sizeof result) break;
        }
        _exit(0);
    }

    // One writer run, as the launcher starts it: only PATH in its environment, output unread.
    static Run run_writer(char* request) {
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            char* argv[] = {const_cast<char*>(VT_WRITER), request, nullptr};
            char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
            char* env[] = {path, nullptr};
            if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
            execve(VT_WRITER, argv, env);
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        if (child < 0 || wait4(child, &status, 0, &usage) != child) return {0, 0, -1};
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return {static_cast<double>(usage.ru_maxrss) / 1024.0, seconds,
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_WriterPeakMemory(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("the writer runs as root");
        return;
    }
    char folder[] = "/tmp/vt-bench-writer.XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no folder for the requests");
        return;
    }
    Starter starter;
    std::vector<Kind> kinds = prepare(folder);
    for (auto _ : state)
        for (Kind& kind : kinds)
            if (!starter.run(kind))
                state.SkipWithError(("the writer failed on " + kind.name).c_str());
    for (const Kind& kind : kinds) {
        if (kind.mib.empty()) continue;
        state.counters[kind.name + "_MiB_min"] =
            *std::min_element(kind.mib.begin(), kind.mib.end());
        state.counters[kind.name + "_MiB_median"] = median(kind.mib);
        state.counters[kind.name + "_s_min"] =
            *std::min_element(kind.seconds.begin(), kind.seconds.end());
        state.counters[kind.name + "_s_median"] = median(kind.seconds);
        unlink(kind.path.c_str());
    }
    rmdir(folder);
}

BENCHMARK(BM_WriterPeakMemory)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
