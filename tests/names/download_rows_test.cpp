// Downloads over an installed release on ext4 and exFAT: the user's files of look-alike names,
// a file that becomes a folder and the reverse, names the volume takes for one, the modes after
// a repair, a path too long for its partial file and an update whose library folder vanished.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <string>

#include "core/src/files/files.hpp"
#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/devservice/client_settings.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/library_fixtures/release_files.hpp"
#include "tests/support/private_root/private_root.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_core::json::Json;
namespace fs = std::filesystem;
namespace central = vantoria_desktop::central;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;

constexpr uint32_t product = 101;
constexpr const char* installation = "1d2c3b4a-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

// A library downloaded, indexed and recorded as installed, as the install flow does it.
struct Downloads {
    vantoria_devservice::DevService& service;
    central::Client client;
    std::string library;
    int published = 0;

    vantoria_core::Result<void> run(const Files& release,
                                    const std::optional<std::string>& group = std::nullopt) {
        TreeBuilder source;
        lay_out(source.root(), release);
        const std::string tag = std::to_string(++published);
        service.publish(Json{{"product", product},
                             {"folder", "Lib"},
                             {"id", "m-" + tag},
                             {"releases", {{"instruments", "I" + tag}, {"samples", "S" + tag}}},
                             {"root", source.root()}});
        auto control = std::make_shared<vantoria_core::pipeline::Control>();
        TRY(client.download_selected({.product = product,
                                      .installation = installation,
                                      .folder = "Lib",
                                      .target = library,
                                      .group = group},
                                     *control, {}));
        TRY(transfer::index_download(library, TRY(client.downloaded_paths(product)), control,
                                     {std::nullopt, "Vantoria", true, true, {}}, {}));
        return client.complete_download(product);
    }
};

// A client of its own data folder for each library.
central::Client client_of(vantoria_devservice::DevService& service, const std::string& data) {
    return MUST(central::Client::open(
        data,
        vantoria_devservice::client_settings(
            service, std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>())));
}

TEST(DownloadRows, AnUpdateChangesOnlyWhatTheInstalledReleaseOwns) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        auto options = vantoria_devservice::seeded();
        options.pki = std::make_shared<vantoria_devservice::TestPki>();
        options.seed["libraries"] = Json::array();
        vantoria_devservice::DevService service(options);
        std::vector<UpdateRow> rows = shared_update_rows(transfer::in_the_way_message);
        rows.push_back({"two names of release 2 that exFAT takes for one",
                        kit,
                        {},
                        with(kit, {{"Samples/Ärger.ncw", "1"}, {"Samples/ärger.ncw", "2"}}),
                        "Nomes duplicados no manifesto",
                        "Nomes duplicados no manifesto"});
        for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
            for (const UpdateRow& row : rows) {
                SCOPED_TRACE(volume + ": " + row.name);
                if ((volume == "/Volumes/EXT4" ? row.on_ext4 : row.on_exfat) == "-") continue;
                fs::remove_all(volume + "/Case");
                fs::create_directories(volume + "/Case");
                vantoria_test::TempDir data;
                Downloads downloads{service, client_of(service, data / "data"),
                                    volume + "/Case/Lib"};
                MUST(downloads.run(row.first));
                lay_out(downloads.library, row.planted);
                const Files before = snapshot(downloads.library);
                expect_update(row, volume, downloads.library, before,
                              outcome(downloads.run(row.second)));
            }
            // Each release owns what the one before left in place.
            for (const ReleaseChain& chain : renaming_chains()) {
                SCOPED_TRACE(volume + ": " + chain.name);
                fs::remove_all(volume + "/Case");
                fs::create_directories(volume + "/Case");
                vantoria_test::TempDir data;
                Downloads downloads{service, client_of(service, data / "data"),
                                    volume + "/Case/Lib"};
                for (const Files& release : chain.releases) {
                    const Files before = snapshot(downloads.library);
                    expect_update({chain.name, {}, {}, release, "", ""}, volume, downloads.library,
                                  before, outcome(downloads.run(release)));
                }
            }
        }

        // A repair gives every file the release owns the mode of a fresh installation, also
        // those whose bytes it keeps.
        vantoria_test::TempDir data;
        Downloads repaired{service, client_of(service, data / "data"), "/Volumes/EXT4/Modes/Lib"};
        fs::create_directories("/Volumes/EXT4/Modes");
        MUST(repaired.run(kit));
        for (const auto& [path, content] : kit)
            ASSERT_EQ(::chmod((repaired.library + "/" + path).c_str(), 0600), 0);
        MUST(repaired.run(kit));
        for (const auto& [path, content] : kit) {
            struct stat st {};
            ASSERT_EQ(::stat((repaired.library + "/" + path).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, vantoria_core::files::new_file_mode()) << path;
        }

        // A path whose partial file would be too long is refused before anything is written.
        const std::string deep = std::string(200, 'd') + "/";
        std::string path = "Samples/";
        while (repaired.library.size() + path.size() + deep.size() + 20 < PATH_MAX)
            path += deep;
        path += "x.wav";
        auto refused = repaired.run(with(kit, {{path, "long"}}));
        EXPECT_EQ(outcome(refused), vantoria_core::os_error_text(ENAMETOOLONG) + " (" +
                                        repaired.library + "/" + path + ")");
        EXPECT_FALSE(fs::exists(repaired.library + "/Samples/" + deep));

        // An update of one group whose library folder vanished (its volume unmounted) does not
        // make the folder again.
        fs::remove_all(repaired.library);
        EXPECT_EQ(outcome(repaired.run(kit, "samples")),
                  vantoria_core::os_error_text(ENOENT) + " (" + repaired.library + ")");
        EXPECT_FALSE(fs::exists(repaired.library));
    });
}

}  // namespace
