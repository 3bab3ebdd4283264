// A download killed with SIGKILL at random moments: every later run resumes from what the killed
// one left, and the finished library matches the manifest file by file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace {

using vantoria_core::json::Json;
using vantoria_devservice::DevService;

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";

Json library(const std::string& form) {
    Json value = Json::parse(R"({"product": 101, "folder": "Metais", "id": "m-101-9",
        "releases": {"instruments": "I1", "samples": "S1"},
        "files": [{"path": "Samples/a.ncw", "size": 9437189, "seed": 21},
                  {"path": "Instruments/x.nki", "size": 4000, "seed": 23},
                  {"path": "Samples/b.ncw", "size": 1048576, "seed": 22},
                  {"path": "Samples/c.ncw", "size": 1, "seed": 24},
                  {"path": "Samples/sub/d.ncw", "size": 8388615, "seed": 25}]})");
    value["form"] = form;
    return value;
}

// One run of the download child: killed after `records` progress records and a further
// `delay`, or (without a limit) left to finish. Returns the exit status, or -1 when killed.
int run_child(const std::string& request, std::optional<int> records,
              std::chrono::microseconds delay) {
    int out[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = VT_DOWNLOAD_CHILD;
    char* argv[] = {program.data(), const_cast<char*>(request.c_str()), nullptr};
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    EXPECT_EQ(spawned, 0);
    bool killed = false;
    int seen = 0;
    char byte;
    while (::read(out[0], &byte, 1) == 1) {
        if (records && ++seen >= *records) {
            std::this_thread::sleep_for(delay);
            killed = ::kill(pid, SIGKILL) == 0;
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (killed && WIFSIGNALED(status)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::vector<std::string> partial_files(const std::string& target) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(target)) return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(target))
        if (item.path().filename().string().starts_with(".vt-download-"))
            found.push_back(item.path());
    return found;
}

// The service with the request file of the download child, for one target.
struct Killed : testing::Test {
    vantoria_test::TempDir temp;
    DevService service{vantoria_devservice::seeded()};
    std::string target = temp / "Libraries/Metais";
    std::string request_path = temp / "request.json";
    unsigned seed = std::random_device{}();
    std::mt19937 random{seed};

    void SetUp() override {
        auto endpoints = vantoria_devservice::endpoints(service);
        // The device key is made once here and handed to every child.
        auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
        MUST(vantoria_desktop::central::Client::open(
            temp / "data", vantoria_devservice::client_settings(service, keychain)));
        Json items = Json::array();
        for (const auto& [item, secret] : keychain->items())
            items.push_back({item.first, item.second, secret});
        Json request = {
            {"base_url", endpoints.base_url},
            {"storage_prefix", endpoints.storage_prefix},
            {"server_key", vantoria_core::encoding::base64_encode(endpoints.server_key)},
            {"ca_pem", endpoints.ca_pem},
            {"data", temp / "data"},
            {"target", target},
            {"product", product},
            {"installation", installation},
            {"folder", "Metais"},
            {"keychain", items}};
        vantoria_test::write_file(request_path, request.dump());
    }

    // A fresh download of the library, killed in `rounds` runs at random moments and then run
    // to its end once: every file of the manifest matches its digest, no partial file is left,
    // and the receipt marks every file as brought by the download.
    void kill_and_finish(const Json& published, int rounds, int most_records,
                         int longest_delay_us) {
        std::filesystem::remove_all(temp / "Libraries");
        std::filesystem::remove_all(temp / "data");
        service.publish(published);
        int kills = 0;
        for (int round = 0; round < rounds; ++round) {
            int records = std::uniform_int_distribution<int>(1, most_records)(random);
            auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<int>(0, longest_delay_us)(random));
            int status = run_child(request_path, records, delay);
            EXPECT_TRUE(status == -1 || status == 0) << "status " << status;
            kills += status == -1;
        }
        EXPECT_GT(kills, 0);
        ASSERT_EQ(run_child(request_path, std::nullopt, {}), 0);

        Json manifest = service.manifest(product, installation);
        for (const Json& entry : manifest["files"]) {
            std::string content =
                vantoria_test::read_file(target + "/" + entry["path"].get<std::string>());
            EXPECT_EQ(vantoria_core::encoding::hex(vantoria_core::digest::sha256(content)),
                      entry["sha256"].get<std::string>())
                << entry["path"];
        }
        EXPECT_EQ(partial_files(target), std::vector<std::string>{});
        Json receipt = Json::parse(vantoria_test::read_file(
            temp / ("data/direct-download-" + std::to_string(product) + ".json")));
        ASSERT_EQ(receipt["files"].size(), manifest["files"].size());
        for (const Json& entry : receipt["files"])
            EXPECT_EQ(entry["created"], true) << entry["path"];
    }
};

TEST_F(Killed, DownloadsResumeToAVerifiedLibrary) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    for (const char* form : {"binary", "storage"}) {
        SCOPED_TRACE(form);
        kill_and_finish(library(form), 3, 12, 30'000);
    }
}

// Identical files of one folder (silence, a shared release tail) each have a partial file of
// their own, so that a killed download of them resumes every one and the next run places all.
TEST_F(Killed, IdenticalFilesOfOneFolderAllArrive) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    struct Case {
        int copies;
        uint64_t size;
    };
    for (Case c : {Case{2, 3000}, {3, 0}, {3, 1048577}, {100, 64}, {100, 0}}) {
        SCOPED_TRACE(std::to_string(c.copies) + " copies of " + std::to_string(c.size));
        Json published = Json::parse(R"({"product": 101, "folder": "Metais", "id": "m-101-7",
            "releases": {"instruments": "I1", "samples": "S1"}, "form": "binary",
            "files": [{"path": "Instruments/x.nki", "size": 4000, "seed": 23}]})");
        for (int i = 0; i < c.copies; ++i)
            published["files"].push_back({{"path", "Samples/d0/f" + std::to_string(i) + ".ncw"},
                                          {"size", c.size},
                                          {"seed", 31}});
        // A file of the same digest in another folder shares nothing with them.
        published["files"].push_back(
            {{"path", "Samples/d1/f0.ncw"}, {"size", c.size}, {"seed", 31}});
        // Each file sends two records at least: the kills come in the first half.
        kill_and_finish(published, 2, c.copies, 1'000);
    }
}

}  // namespace
