// Records the progress events the page receives during a fresh download: the real dispatcher
// and controller thread with the default services and the development service, which sends a
// small library of four files from object storage at a pace of about a second per file. Each
// event is written with the milliseconds since the first one, for the page test that plays them
// back into the page with their timing (dock.test.js). The file goes where VT_DOWNLOAD_EVENTS
// says. The library's generated files are no Kontakt library, so the job ends with an error once
// the download is complete; what follows the download is none of this recording's business.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "desktop/src/accounts/local_accounts.hpp"
#include "desktop/src/controller/controller.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using vantoria_core::json::Json;

constexpr uint32_t product = 101;
constexpr uint64_t file_size = 98'304;

// Four files of one block each, sent at file_size bytes per second.
Json seed() {
    Json files = Json::array();
    for (int n = 1; n <= 4; ++n)
        files.push_back({{"path", "Samples/parte-" + std::to_string(n) + ".ncw"},
                         {"size", file_size},
                         {"seed", n}});
    Json seed = vantoria_devservice::test_seed();
    seed["libraries"] = Json::array({{{"product", product},
                                      {"folder", "Cordas"},
                                      {"id", "m-101-1"},
                                      {"releases", {{"instruments", "I1"}, {"samples", "S1"}}},
                                      {"form", "storage"},
                                      {"storage_rate", file_size},
                                      {"files", std::move(files)}}});
    return seed;
}

bool is_progress(const Json& event) {
    return event.value("type", Json()) == "progress";
}

TEST(DownloadEvents, AFreshDownloadAsThePageReceivesIt) {
    const char* out = std::getenv("VT_DOWNLOAD_EVENTS");
    ASSERT_NE(out, nullptr) << "VT_DOWNLOAD_EVENTS names the file to write";
    vantoria_test::TempDir temp;
    vantoria_test::ScopedElevation elevation(std::make_shared<vantoria_test::ElevationScript>());
    vantoria_devservice::Options options;
    options.seed = seed();
    vantoria_devservice::DevService service(std::move(options));
    auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    auto settings = vantoria_devservice::client_settings(service, keychain);
    auto services = vantoria_desktop::controller::default_services();
    services.open_accounts = [settings](const std::string& root) {
        return vantoria_desktop::accounts::open(root, settings);
    };
    services.source_root = temp / "Source";
    std::filesystem::create_directories(temp / "Libraries");
    vantoria_test::MainThread main(std::move(services), temp / "data", "/app/Resources");
    main.exchange({{"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}},
                  1);
    main.folders = {temp / "Libraries"};

    // Every event is stamped as the dispatcher hands it to the page.
    Json recorded = Json::array();
    size_t seen = main.events.size();
    std::optional<std::chrono::steady_clock::time_point> first;
    auto stamp = [&] {
        for (; seen < main.events.size(); ++seen) {
            Json event = Json::parse(main.events[seen]);
            if (!is_progress(event)) continue;
            auto now = std::chrono::steady_clock::now();
            if (!first) first = now;
            auto at = std::chrono::duration_cast<std::chrono::milliseconds>(now - *first);
            recorded.push_back({{"at", at.count()}, {"event", std::move(event)}});
        }
        return main.finished >= 2;
    };
    main.post({{"action", "install"}, {"id", product}});
    ASSERT_TRUE(main.run_until(stamp, std::chrono::seconds(60)));

    size_t downloads = 0;
    for (const auto& entry : recorded)
        downloads += entry["event"]["phase"] == "download";
    ASSERT_EQ(downloads, 4u) << vantoria_core::json::dump(recorded);
    std::ofstream(out) << vantoria_core::json::dump(
        {{"library", {{"files", 4}, {"fileSize", file_size}, {"rate", file_size}}},
         {"events", recorded}});
}

}  // namespace
