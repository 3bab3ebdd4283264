#pragma once
// The page, the controller thread and the development service for the flows that take a
// library off this computer or repair its references. Kontakt's records, the artwork, the
// Trash and the privileged step are fakes that write down what they were asked, in order, and
// fail when a test says so; the library folders are real folders with a NICNT.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/src/authorization/authorization.hpp"
#include "core/src/files/files.hpp"
#include "desktop/src/activation/plan.hpp"
#include "tests/controller/account_fixture.hpp"
#include "tests/support/controller/fakes.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/main_thread/main_thread.hpp"

namespace vantoria_test {

using vantoria_core::registration::Metadata;
using vantoria_devservice::ana_id;

// The NICNT of a library: a product hints document of that name, HU and JDX.
inline std::string nicnt(const std::string& name, const std::string& hu = "ABC",
                         const std::string& jdx = "xyz") {
    return std::string("\x2F\x00\x00\x00NI", 6) + "<ProductHints>\n  <Product>\n    <Name>" + name +
           "</Name>\n    <HU>" + hu + "</HU>\n    <JDX>" + jdx +
           "</JDX>\n  </Product>\n</ProductHints>" + std::string("\x00\xFF", 2);
}

// A library folder holding one NICNT.
inline void make_library(const std::string& folder, const std::string& contents) {
    ASSERT_EQ(::system(("mkdir -p '" + folder + "/Instruments'").c_str()), 0);
    write_file(folder + "/Library.nicnt", contents);
}

using vantoria_core::files::present;

// Ana owns 101, 102 and 103; the catalogue lists 101 ("Cordas", folder "Cordas") and 103, which
// has neither a text name nor a folder.
inline Json removal_seed() {
    Json seed = vantoria_devservice::test_seed();
    seed["accounts"][0]["owned"] = {101, 102, 103};
    seed["catalog"] = Json::parse(R"([
        {"id": 101, "name": "Cordas", "version": "1.2.0", "folder": "Cordas"},
        {"id": 103, "name": 5}
    ])");
    return seed;
}

// Kontakt 7 and 8 as the test wants them: running or not, quitting or failing to.
struct FakeHosts : vantoria_desktop::controller::NativeHosts {
    std::function<void(const std::string&)> note;
    std::vector<std::string> running;
    std::optional<vantoria_core::Error> close_failure;

    vantoria_core::Result<std::vector<std::string>> kontakt_running() override { return running; }
    vantoria_core::Result<void> close_kontakt(const vantoria_core::pipeline::Control&) override {
        note("close_kontakt");
        if (close_failure) return vantoria_core::fail(*close_failure);
        return {};
    }
    vantoria_core::Result<void> ensure_idle() override {
        note("ensure_idle");
        return {};
    }
};

struct RemovalPage : testing::Test {
    std::shared_ptr<ElevationScript> elevation = std::make_shared<ElevationScript>();
    ScopedElevation scoped{elevation};
    TempDir temp;
    std::string root = temp / "data";
    std::string library = temp / "Libraries/Cordas";
    std::string trash_folder = temp / "Trash";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    vantoria_devservice::DevService service{options()};
    std::shared_ptr<FakeHosts> hosts = std::make_shared<FakeHosts>();

    // What the fakes were asked, in order ("<service> <arguments>"), and the failures they give.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::vector<std::string>& calls = journal->calls;
    std::map<std::string, std::string>& failures = journal->failures;
    // Kontakt's records: what the lookup of the system-wide records answers, and where it looked.
    std::shared_ptr<FakeRecords> records = std::make_shared<FakeRecords>(journal);
    // The privileged requests carried out; the administrator right is asked of the elevation
    // double.
    std::shared_ptr<FakePrivileged> privileged = std::make_shared<FakePrivileged>(journal);
    std::vector<vantoria_core::authorization::Manifest>& requests = privileged->requests;

    // Changes a test makes to the services before the controller starts.
    std::function<void(vantoria_desktop::controller::Services&)> adjust;

    std::optional<MainThread> main;
    int finished = 0;

    static vantoria_devservice::Options options() {
        vantoria_devservice::Options o;
        o.seed = removal_seed();
        return o;
    }

    vantoria_desktop::controller::Services services();

    void SetUp() override {
        hosts->note = [this](const std::string& call) { journal->record(call, ""); };
        main.emplace(services(), root);
        run({{"action", "login"}, {"email", "ana@example.com"}, {"password", "senha-ana"}});
        make_library(library, nicnt("Cordas"));
        library = std::filesystem::canonical(library);
    }

    // Every privileged request went to the writer carried in the page's resources folder.
    void TearDown() override {
        for (const auto& folder : privileged->resources)
            EXPECT_EQ(folder, "/nonexistent/Resources");
    }

    // Posts one command; the events it caused, and the calls since it was posted.
    std::vector<Json> run(Json command) {
        calls.clear();
        return main->exchange(std::move(command), ++finished);
    }
    std::vector<std::string> types(const std::vector<Json>& events) const {
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(event.value("type", "?"));
        return out;
    }

    std::string account_file(const std::string& name) const {
        return root + "/" + ana_id + "/" + name;
    }
    void record(const Json& locations) const {
        write_file(account_file("installations.json"), locations.dump());
    }
    Json recorded() const { return Json::parse(read_file(account_file("installations.json"))); }
};

inline vantoria_desktop::controller::Services RemovalPage::services() {
    using vantoria_core::Result;
    auto s = vantoria_desktop::controller::default_services();
    s.open_accounts = accounts_with(vantoria_devservice::client_settings(service, keychain));
    s.native = hosts;
    s.trash = [this](const std::string& path) -> Result<void> {
        TRY(journal->note("trash", path));
        EXPECT_EQ(::system(("mkdir -p '" + trash_folder + "' && mv '" + path + "' '" +
                            trash_folder + "/'")
                               .c_str()),
                  0);
        return {};
    };
    privileged->real_authorization = true;
    s.privileged = privileged;
    s.records = records;
    s.artwork = std::make_shared<FakeArtwork>(journal);
    if (adjust) adjust(s);
    return s;
}

}  // namespace vantoria_test
