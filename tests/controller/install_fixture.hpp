#pragma once
// The page, the real dispatcher and controller thread and the development service, with the
// library installation, Kontakt's records, the privileged writer and the Trash replaced by fakes
// that record their calls and fail on request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>

#include "core/src/encoding/base64.hpp"
#include "core/src/registration/product_hints.hpp"
#include "tests/controller/account_fixture.hpp"
#include "tests/support/controller/fakes.hpp"
#include "tests/support/images/pictures.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"

namespace vantoria_test {

using vantoria_core::Result;
using vantoria_core::registration::Metadata;
using vantoria_desktop::controller::InstallOptions;
using vantoria_devservice::ana_id;

inline constexpr uint32_t product = 101;

// The library the development service serves for the product: two instruments, one sample and
// its NICNT (whose bytes only the faked inspection would read).
inline Json served_library() {
    return Json::parse(R"({"product": 101, "folder": "Cordas", "id": "m-101-1",
        "releases": {"instruments": "I1", "samples": "S1"},
        "files": [{"path": "Instruments/Violino.nki", "size": 3000, "seed": 1},
                  {"path": "Instruments/Viola.nki", "size": 2000, "seed": 2},
                  {"path": "Samples/arco.ncw", "size": 5000, "seed": 3},
                  {"path": "Cordas.nicnt", "size": 100, "seed": 4}]})");
}

// A library folder as the faked inspection takes it: a folder with a NICNT at its top.
inline void make_library_folder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    write_file(folder + "/Cordas.nicnt", "NICNT");
}

inline std::string data_address(const std::string& type, const std::string& bytes) {
    return "data:image/" + type + ";base64," + vantoria_core::encoding::base64_encode(bytes);
}

inline Json catalogue_entry() {
    return {{"id", product},
            {"name", "Cordas"},
            {"version", "1.2.0"},
            {"folder", "Cordas"},
            {"image", data_address("png", images::black_png(8, 8))}};
}

// Ana owns 101; the catalogue lists it with a picture.
inline Json install_seed(Json entry = catalogue_entry()) {
    Json seed = vantoria_devservice::test_seed();
    seed["catalog"] = Json::array({std::move(entry)});
    seed["libraries"] = Json::array({served_library()});
    return seed;
}

// The page signed in as Ana, with the fakes and a folder to install into.
struct InstallPage : testing::Test {
    std::shared_ptr<ElevationScript> elevation = std::make_shared<ElevationScript>();
    ScopedElevation scoped{elevation};
    TempDir temp;
    std::string root = temp / "data";
    std::string libraries = temp / "Libraries";
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>(journal);
    std::shared_ptr<FakePrivileged> privileged = std::make_shared<FakePrivileged>(journal);
    std::optional<vantoria_devservice::DevService> service;
    std::optional<MainThread> main;
    std::deque<std::string> replies;  // the page's answers to the questions, in order
    std::vector<Json> questions;
    int requests = 0;

    void start(Json seed = install_seed()) {
        requests = 0;
        std::filesystem::create_directories(libraries);
        vantoria_devservice::Options options;
        options.seed = std::move(seed);
        service.emplace(std::move(options));
        vantoria_desktop::controller::Services services =
            vantoria_desktop::controller::default_services();
        services.open_accounts =
            accounts_with(vantoria_devservice::client_settings(*service, keychain));
        services.source_root = temp / "Source";
        services.native = std::make_shared<IdleHosts>();
        installer->record = inspected_record();
        services.installer = installer;
        services.records = std::make_shared<FakeRecords>(journal);
        services.artwork = std::make_shared<FakeArtwork>(journal);
        services.privileged = privileged;
        services.trash = [journal = journal](const std::string& path) -> Result<void> {
            TRY(journal->note("trash", path));
            std::filesystem::remove_all(path);
            return {};
        };
        main.emplace(std::move(services), root, "/app/Resources");
        main->answer = [this](const Json& event) -> std::optional<Json> {
            questions.push_back(event);
            if (replies.empty()) return choice_labelled(event, "Cancelar");
            std::string reply = replies.front();
            replies.pop_front();
            return choice_labelled(event, reply);
        };
        run({{"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}});
    }
    void SetUp() override { start(); }

    // Posts one command and returns the events it caused.
    std::vector<Json> run(Json command) { return main->exchange(std::move(command), ++requests); }
    std::vector<Json> install(const std::string& action = "install") {
        return run({{"action", action}, {"id", product}});
    }

    std::string account() const { return root + "/" + ana_id; }
    std::string library() const { return libraries + "/Cordas"; }
    std::string job_file() const { return account() + "/installation-job-101.json"; }
    Json account_json(const std::string& name) const {
        return Json::parse(read_file(account() + "/" + name));
    }
    bool exists(const std::string& path) const { return std::filesystem::exists(path); }
    // The installation recorded for the product, as a finished run leaves it.
    void record_installed(const std::string& folder) {
        make_library_folder(folder);
        write_file(account() + "/installations.json", vantoria_core::json::dump({{"101", folder}}));
        service->publish(served_library());
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& entry : service->log())
            out.push_back(entry.op == "api" ? "api:" + entry.path : entry.op);
        return out;
    }
    size_t count_op(const std::string& op) const {
        auto all = ops();
        return static_cast<size_t>(std::count(all.begin(), all.end(), op));
    }
};

// The events of one type, in order.
inline std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
    std::vector<Json> out;
    for (const auto& event : events)
        if (event.value("type", "") == type) out.push_back(event);
    return out;
}

}  // namespace vantoria_test
