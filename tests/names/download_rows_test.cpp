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

using Files = std::map<std::string, std::string>;

Files snapshot(const std::string& root) {
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), root).string()] =
                vantoria_test::read_file(entry.path());
    return found;
}

// A library downloaded, indexed and recorded as installed, as the install flow does it.
struct Downloads {
    vantoria_devservice::DevService& service;
    central::Client client;
    std::string library;
    int published = 0;

    vantoria_core::Result<void> run(const Files& release,
                                    const std::optional<std::string>& group = std::nullopt) {
        TreeBuilder source;
        for (const auto& [path, content] : release)
            source.file(path,
                        content.starts_with("@") ? instrument_playing(content.substr(1)) : content);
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

const Files kit = {{"Instruments/Kit.nki", "@kick.wav"}, {"Samples/kick.wav", "kick"}};

Files with(Files files, const Files& more) {
    for (const auto& [path, content] : more)
        files[path] = content;
    return files;
}

struct Row {
    const char* name;
    Files first, planted, second;
    std::string on_ext4, on_exfat;  // the failure; empty: the update goes through
};

TEST(DownloadRows, AnUpdateChangesOnlyWhatTheInstalledReleaseOwns) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        auto options = vantoria_devservice::seeded();
        options.pki = std::make_shared<vantoria_devservice::TestPki>();
        options.seed["libraries"] = Json::array();
        vantoria_devservice::DevService service(options);
        const std::string in_the_way = transfer::in_the_way_message;
        const std::vector<Row> rows = {
            {"the user's look-alike beside a sample of the release",
             with(kit, {{"Samples/Arco.wav", "arco"}, {"Instruments/Solo.nki", "@Arco.wav"}}),
             {{"Samples/arco.wav", "mine"}},
             with(kit, {{"Samples/Arco.wav", "arco 2"}, {"Instruments/Solo.nki", "@Arco.wav"}}),
             "",
             "-"},
            {"the user's file of a name that release 2 adds in another case",
             kit,
             {{"Samples/take.wav", "mine"}},
             with(kit, {{"Samples/Take.wav", "take"}, {"Instruments/Solo.nki", "@Take.wav"}}),
             "",
             "O disco de destino /Volumes/EXFAT não distingue estes nomes: “Samples/Take.wav”, "
             "“Samples/take.wav”"},
            {"a file of release 1 becomes a folder",
             with(kit, {{"Samples/Extra", "extra"}}),
             {},
             with(kit, {{"Samples/Extra/a.wav", "a"}}),
             "",
             ""},
            {"a folder of release 1 becomes a file, the user's file inside",
             with(kit, {{"Samples/Extra/a.wav", "a"}}),
             {{"Samples/Extra/mine.wav", "mine"}},
             with(kit, {{"Samples/Extra", "extra"}}),
             in_the_way + "/Volumes/EXT4/Case/Lib/Samples/Extra/mine.wav",
             in_the_way + "/Volumes/EXFAT/Case/Lib/Samples/Extra/mine.wav"},
            {"a folder of release 1 becomes a file",
             with(kit, {{"Samples/Extra/a.wav", "a"}, {"Samples/Extra/b/c.wav", "c"}}),
             {},
             with(kit, {{"Samples/Extra", "extra"}}),
             "",
             ""},
            {"two names of release 2 that exFAT takes for one",
             kit,
             {},
             with(kit, {{"Samples/Ärger.ncw", "1"}, {"Samples/ärger.ncw", "2"}}),
             "Nomes duplicados no manifesto",
             "Nomes duplicados no manifesto"},
        };
        for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
            for (const Row& row : rows) {
                const std::string& refusal = volume == "/Volumes/EXT4" ? row.on_ext4 : row.on_exfat;
                if (refusal == "-") continue;  // what the user plants goes into the release's file
                SCOPED_TRACE(volume + ": " + row.name);
                fs::remove_all(volume + "/Case");
                fs::create_directories(volume + "/Case");
                vantoria_test::TempDir data;
                Downloads downloads{
                    service,
                    MUST(central::Client::open(
                        data / "data",
                        vantoria_devservice::client_settings(
                            service, std::make_shared<
                                         vantoria_desktop::platform::keychain::MemoryKeychain>()))),
                    volume + "/Case/Lib"};
                MUST(downloads.run(row.first));
                for (const auto& [path, content] : row.planted) {
                    fs::create_directories(fs::path(downloads.library + "/" + path).parent_path());
                    vantoria_test::write_file(downloads.library + "/" + path, content);
                }
                const Files before = snapshot(downloads.library);
                auto updated = downloads.run(row.second);
                if (!refusal.empty()) {
                    EXPECT_EQ(outcome(updated), refusal);
                    EXPECT_EQ(snapshot(downloads.library), before);
                    continue;
                }
                ASSERT_EQ(outcome(updated), "ok");
                const Files after = snapshot(downloads.library);
                for (const auto& [path, content] : row.second) {
                    ASSERT_TRUE(after.contains(path)) << path;
                    if (content.starts_with("@"))
                        EXPECT_EQ(sample_of(after.at(path)), "../Samples/" + content.substr(1));
                    else
                        EXPECT_EQ(after.at(path), content) << path;
                }
                for (const auto& [path, content] : row.planted)
                    EXPECT_EQ(after.at(path), content) << "the user's " << path;
            }
        }

        // A repair gives every file the release owns the mode of a fresh installation, also
        // those whose bytes it keeps.
        vantoria_test::TempDir data;
        Downloads repaired{
            service,
            MUST(central::Client::open(
                data / "data",
                vantoria_devservice::client_settings(
                    service,
                    std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>()))),
            "/Volumes/EXT4/Modes/Lib"};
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
