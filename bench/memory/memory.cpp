// The application's resident memory.
//
// install_cycles: the main process of the application (the dispatcher on this thread and the
// real controller thread, with the application's own services: the download from the
// development service, the indexing, the artwork, Kontakt's records through the built broker
// and writer) installs and uninstalls the seed's Sertão Percussion (288 MiB, object-storage
// form, unpaced here) VT_BENCH_CYCLES times (default 5), in a private root as an ordinary user.
// The service runs in the parent process. Counters: rss_first_MiB (VmRSS after the first
// cycle), rss_last_MiB (after the last), growth_MiB (their difference; target at most 32) and
// threads (of the process after the last cycle). Needs root, as the journeys' tests do.
//
// idle_window: the application (the release build's Vantoria, ended by a preloaded library) against
// bench_bare_view, a bare WebKitGTK program that links nothing of the project, loading the same
// page from files, each in a fresh process on a private display, its VmRSS read once the page
// has posted its first command and then stood idle for two seconds; VT_BENCH_ROUNDS rounds (default
// 5), alternating which goes first. Counters: minimum, median and maximum MiB of each, and ratio
// (the application's median over the bare one; target at most 1.2). Only the application's main
// process is counted, not WebKit's helpers.
//
// The allocator's arena limit is set first thing in main, as the application does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench/pages/pages.hpp"
#include "bench/rounds/rounds.hpp"
#include "desktop/src/accounts/local_accounts.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/controller/services.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "desktop/src/platform/images/images.hpp"
#include "desktop/src/platform/window/window.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/devservice/seed_libraries.hpp"
#include "tests/support/main_thread/main_thread.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;
namespace private_root = vantoria_test::private_root;
namespace elevation = vantoria_desktop::platform::elevation;

constexpr uint32_t product = 4;
const std::string libraries = "/Users/Shared/Libs";
const std::string home = "/Users/tester";
const std::string data_root = "/Users/tester/data";
constexpr double kib_per_mib = 1024;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// A line "<name>: <n> kB" (or a plain count) of /proc/self/status.
long status_value(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0 && line[length] == ':')
            return std::strtol(line.c_str() + length + 1, nullptr, 10);
    return -1;
}

// The development seed with only the library measured, built once into VT_STATE and served
// unpaced: the pace of a library belongs to trying the page, not to its memory.
Json cycle_seed() {
    std::ifstream in(VT_SEED);
    Json seed = Json::parse(in);
    Json kept = Json::array();
    for (Json& library : seed["libraries"])
        if (library["product"] == product) {
            library.erase("storage_rate");
            library.erase("later");
            kept.push_back(library);
        }
    seed["libraries"] = kept;
    seed.erase("faults");
    // Made in a child of its own: making the pictures starts libvips' workers, which the
    // private root's forked children would wait for in vain. Here the library is only found.
    pid_t child = ::fork();
    if (child == 0) {
        Json copy = seed;
        vantoria_devservice::build_seed_libraries(copy, VT_STATE);
        _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    vantoria_devservice::build_seed_libraries(seed, VT_STATE);
    return seed;
}

struct IdleHosts : vantoria_desktop::controller::NativeHosts {
    vantoria_core::Result<std::vector<std::string>> kontakt_running() override {
        return std::vector<std::string>{};
    }
    vantoria_core::Result<void> close_kontakt(
        const vantoria_desktop::controller::Control&) override {
        return {};
    }
    vantoria_core::Result<void> ensure_idle() override { return {}; }
};

// The broker, started once as root before the user's process drops its rights, as pkexec
// would have started it; kept for the whole run.
class KeptBroker : public elevation::Backend {
  public:
    int32_t obtain() override {
        if (status_ != 0) status_ = broker_->obtain();
        return status_;
    }
    void release() override {}
    std::expected<elevation::Launched, int32_t> launch(
        const std::vector<std::string>& argv) override {
        return broker_->launch(argv);
    }

  private:
    std::unique_ptr<elevation::Backend> broker_ = elevation::broker_backend({VT_BROKER});
    int32_t status_ = -1;
};

// The page's commands, each waited for until its Finished message.
struct Page {
    vantoria_test::MainThread main;
    int finished = 0;

    Page(const vantoria_devservice::Endpoints& service)
        : main(services(service), data_root,
               std::filesystem::path(VT_WRITER).parent_path().string()) {
        main.answer = [](const Json& event) -> std::optional<Json> {
            if (event["type"] == "confirmUninstall")
                return Json{{"confirmed", true}, {"moveToTrash", false}};
            return Json{{"choice", event["buttons"].at(0)}};
        };
    }
    static vantoria_desktop::controller::Services services(
        const vantoria_devservice::Endpoints& service) {
        auto s = vantoria_desktop::controller::default_services();
        auto settings = vantoria_devservice::client_settings(
            service, std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>());
        s.open_accounts = [settings](const std::string& root) {
            return vantoria_desktop::accounts::open(root, settings);
        };
        s.source_root = "/Users/Shared/Source";
        s.native = std::make_shared<IdleHosts>();
        return s;
    }
    // The command's last event.
    Json run(Json command) {
        size_t from = main.events.size();
        main.post(std::move(command));
        if (!main.run_until([&] { return main.finished > finished; }, std::chrono::minutes(10)))
            return Json();
        finished = main.finished;
        return from < main.events.size() ? Json::parse(main.events.back()) : Json();
    }
};

// In the private root as the user: the cycles, one line "<cycle> <VmRSS kB> <threads>" each
// written to `out`; a line "error <text>" ends them.
void cycles(const vantoria_devservice::Endpoints& service, int count, int out) {
    auto say = [out](const std::string& line) {
        std::string text = line + "\n";
        (void)!::write(out, text.data(), text.size());
    };
    std::filesystem::create_directories(libraries);
    Page page(service);
    Json login =
        page.run({{"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}});
    if (login["type"] != "state") return say("error login: " + login.dump());
    for (int cycle = 1; cycle <= count; ++cycle) {
        page.main.folders = {libraries};
        Json installed = page.run({{"action", "install"}, {"id", product}});
        if (installed["type"] != "done") return say("error install: " + installed.dump());
        Json removed = page.run({{"action", "uninstall"}, {"id", product}});
        if (removed["type"] != "uninstalled") return say("error uninstall: " + removed.dump());
        say(std::to_string(cycle) + " " + std::to_string(status_value("VmRSS")) + " " +
            std::to_string(status_value("Threads")));
    }
}

void install_cycles(benchmark::State& state) {
    vantoria_bench::note_load(state);
    if (::geteuid() != 0) return state.SkipWithError("needs root (a private root and the writer)");
    int count = setting("VT_BENCH_CYCLES", 5);
    vantoria_devservice::Options options;
    options.seed = cycle_seed();
    vantoria_devservice::DevService service(options);
    auto endpoints = vantoria_devservice::endpoints(service);
    std::string report =
        std::filesystem::temp_directory_path() / ("vt-bench-memory." + std::to_string(getpid()));
    int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    for (auto _ : state) {
        private_root::run([&] {
            vantoria_desktop::activation::use_backend(std::make_unique<KeptBroker>());
            if (rx_prepare_authorization() != 0) return;
            auto user = private_root::make_user(home);
            private_root::run_as(user, [&] { cycles(endpoints, count, out); });
            rx_release_authorization();
        });
    }
    ::close(out);
    std::istringstream lines(vantoria_test::read_file(report));
    std::filesystem::remove(report);
    std::string word;
    double first = -1, last = -1, threads = 0;
    while (lines >> word) {
        if (word == "error") {
            std::string rest;
            std::getline(lines, rest);
            return state.SkipWithError(("the cycles failed:" + rest).c_str());
        }
        double rss = 0;
        lines >> rss >> threads;
        if (first < 0) first = rss;
        last = rss;
    }
    if (first < 0) return state.SkipWithError("no cycle finished");
    state.counters["rss_first_MiB"] = first / kib_per_mib;
    state.counters["rss_last_MiB"] = last / kib_per_mib;
    state.counters["growth_MiB"] = (last - first) / kib_per_mib;
    state.counters["threads"] = threads;
}

// ---- the idle window -----------------------------------------------------------------------

bool idle_rss(const std::vector<std::string>& argv, vantoria_bench::Samples& into) {
    std::string out =
        std::filesystem::temp_directory_path() / ("vt-bench-idle." + std::to_string(getpid()));
    bool ok = vantoria_bench::run(argv, out, "/dev/null");
    double kib = 0;
    std::ifstream(out) >> kib;
    std::filesystem::remove(out);
    if (!ok || kib <= 0) return false;
    into.add(kib / kib_per_mib);
    return true;
}

void idle_window(benchmark::State& state) {
    vantoria_bench::note_load(state);
    vantoria_test::TempDir home;
    const auto address = vantoria_bench::fresh_start(home);
    if (!address) return state.SkipWithError("the built-in page is not built");
    // The release build's Vantoria itself, its controller thread included, ended by the
    // preloaded library once idle; both through env(1).
    const std::vector<std::string> application = {"env", "VT_BENCH_IDLE_RSS=1",
                                                  std::string("LD_PRELOAD=") + VT_FIRST_MESSAGE,
                                                  VT_APPLICATION};
    const std::vector<std::string> bare = {"env", "LD_PRELOAD=", VT_BARE_VIEW, *address, "idle"};
    for (auto _ : state) {
        vantoria_bench::Samples ours, bare_rss;
        for (int round = 0; round < setting("VT_BENCH_ROUNDS", 5); ++round)
            for (int turn = 0; turn < 2; ++turn) {
                bool ours_turn = (round + turn) % 2 == 0;
                bool ok = ours_turn ? idle_rss(application, ours) : idle_rss(bare, bare_rss);
                if (!ok) return state.SkipWithError("a window did not show its page");
            }
        ours.report(state, "application_MiB");
        bare_rss.report(state, "bare_MiB");
        state.counters["ratio"] = ours.median() / bare_rss.median();
    }
}

BENCHMARK(install_cycles)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(idle_window)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    vantoria_desktop::platform::images::bound_memory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
