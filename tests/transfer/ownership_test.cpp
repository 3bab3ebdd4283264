// Updates in place from a local copy, on a volume that keeps names apart by case (ext4) and on
// one that does not (exFAT): only the installed release's own files are renamed, replaced by a
// folder or removed; names the volume takes for one are refused before anything is written; a
// file kept as it stands gets the mode a fresh installation gives it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/src/files/files.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/library_fixtures/release_files.hpp"
#include "tests/support/private_root/private_root.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_test::read_file;
namespace fs = std::filesystem;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;

vantoria_core::Result<std::string> install(const Files& release, const std::string& destination,
                                           bool merge, const std::vector<std::string>& owned) {
    TreeBuilder source;
    lay_out(source.root(), release);
    vantoria_core::pipeline::InstallOptions options{std::nullopt, "Vantoria", merge, true, owned};
    return transfer::install_full(source.root(), destination, "Lib",
                                  std::make_shared<vantoria_core::pipeline::Control>(), options,
                                  {});
}

// The library holds release `second` as a fresh installation gives it: its files under their
// own spellings, with its bytes, instruments playing the sample they name exactly.
void expect_release(const std::string& library, const Files& second) {
    for (const auto& [path, content] : second) {
        SCOPED_TRACE(path);
        const fs::path file = library + "/" + path;
        ASSERT_TRUE(fs::is_regular_file(file));
        const std::vector<std::string> listed = vantoria_test::list_folder(file.parent_path());
        EXPECT_NE(std::find(listed.begin(), listed.end(), file.filename().string()), listed.end())
            << "listed under its own spelling";
        if (content.starts_with("@")) {
            EXPECT_EQ(sample_of(read_file(file)), "../Samples/" + content.substr(1));
        } else {
            EXPECT_EQ(read_file(file), content);
        }
    }
}

TEST(Ownership, AnUpdateChangesOnlyWhatTheInstalledReleaseOwns) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        std::vector<UpdateRow> rows = shared_update_rows(transfer::in_the_way_message);
        rows.push_back(
            {"a file and a folder of release 2 that exFAT takes for one name",
             kit,
             {},
             with(kit, {{"Samples/Extra", "extra"}, {"samples/extra/x.wav", "x"}}),
             "",
             "O disco de destino /Volumes/EXFAT não distingue estes nomes: “Samples/Extra”, "
             "“samples/extra/x.wav”"});
        for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
            for (const UpdateRow& row : rows) {
                SCOPED_TRACE(volume + ": " + row.name);
                if ((volume == "/Volumes/EXT4" ? row.on_ext4 : row.on_exfat) == "-") continue;
                const std::string destination = volume + "/Case";
                fs::remove_all(destination);
                fs::create_directories(destination);
                const std::string library = MUST(install(row.first, destination, false, {}));
                lay_out(library, row.planted);
                const Files before = snapshot(library);
                auto updated = install(row.second, destination, true, paths_of(row.first));
                expect_update(row, volume, library, before, outcome(updated));
            }
        }
    });
}

// Local copies one over the other, each owning what the one before reported as the library's
// own (its files and those it left in place): a sample renamed by normal form and then by case,
// or to a spelling only the volume takes for the old one, ends under its new spelling.
TEST(Ownership, ACopyOverACopyOwnsWhatTheFirstReported) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
            for (const ReleaseChain& chain : renaming_chains()) {
                SCOPED_TRACE(volume + ": " + chain.name);
                const std::string destination = volume + "/Case";
                fs::remove_all(destination);
                fs::create_directories(destination);
                std::vector<std::string> owned;
                for (const Files& release : chain.releases) {
                    SCOPED_TRACE(release.rbegin()->first);
                    TreeBuilder source;
                    lay_out(source.root(), release);
                    std::vector<std::string> reported;
                    const vantoria_core::pipeline::InstallOptions options{
                        std::nullopt, "Vantoria", !owned.empty(), true, owned};
                    const std::string library = destination + "/Lib";
                    const Files before = snapshot(library);
                    auto copied = transfer::install_full(
                        source.root(), destination, "Lib",
                        std::make_shared<vantoria_core::pipeline::Control>(), options, {},
                        [&](const std::string& path) { reported.push_back(path); });
                    expect_update({chain.name, {}, {}, release, "", ""}, volume, library, before,
                                  outcome(copied));
                    owned = std::move(reported);
                }
            }
        }
    });
}

// Two files of a copy whose names the destination volume takes for one: refused there before
// anything is written, naming both; a volume that keeps them apart installs both, and each
// instrument plays its own.
TEST(Ownership, NamesTheVolumeTakesForOneAreRefusedBeforeWriting) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        const std::vector<std::pair<std::string, std::string>> pairs = {
            {"Arco.wav", "arco.wav"},
            {"οδος.ncw", "οδοσ.ncw"},
            {"Ärger.wav", "ärger.wav"},
        };
        for (const auto& [one, other] : pairs) {
            const Files release = {{"Instruments/A.nki", "@" + one},
                                   {"Instruments/B.nki", "@" + other},
                                   {"Samples/" + one, "first"},
                                   {"Samples/" + other, "second"}};
            for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
                SCOPED_TRACE(volume + ": " + one + " and " + other);
                const std::string destination = volume + "/Pair";
                fs::remove_all(destination);
                fs::create_directories(destination);
                auto installed = install(release, destination, false, {});
                if (volume == "/Volumes/EXT4") {
                    ASSERT_EQ(outcome(installed), "ok");
                    expect_release(*installed, release);
                    continue;
                }
                EXPECT_EQ(outcome(installed),
                          "O disco de destino /Volumes/EXFAT não distingue "
                          "estes nomes: “Samples/" +
                              one + "”, “Samples/" + other + "”");
                EXPECT_EQ(vantoria_test::list_folder(destination), std::vector<std::string>{});
            }
        }
    });
}

// A repair from the same copy leaves the files' bytes as they are and gives each the mode a
// fresh installation gives it, under any umask.
TEST(Ownership, ARepairGivesKeptFilesTheModeOfAFreshInstallation) {
    private_root::run([] {
        for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
            SCOPED_TRACE(mask);
            const mode_t old_mask = ::umask(mask);
            const std::string destination = "/Users/Shared/Mask" + std::to_string(mask);
            fs::create_directories(destination);
            const Files release = with(kit, {{"Samples/Kit.nkx", monolith()}});
            const std::string library = MUST(install(release, destination, false, {}));
            for (const auto& [path, content] : snapshot(library))
                ASSERT_EQ(::chmod((library + "/" + path).c_str(), 0600), 0);
            MUST(install(release, destination, true, paths_of(release)));
            for (const auto& [path, content] : snapshot(library)) {
                struct stat st {};
                ASSERT_EQ(::stat((library + "/" + path).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << path;
            }
            ::umask(old_mask);
        }
    });
}

// A probe folder that a stopped run left in the library folder goes with the next run, and a
// folder of the user's of a temporary-looking name stays.
TEST(Ownership, AProbeFolderLeftBehindGoesWithTheNextRun) {
    TreeBuilder destination;
    const std::string library = MUST(install(kit, destination.root(), false, {}));
    const std::string probe = library + "/Samples/.vt-probe-0f3c2a1b-9d8e-4c7b-a6f5-1e2d3c4b5a69";
    lay_out(probe, {{"g0/Samples/Arco.wav", "0"}});
    lay_out(library, {{"Docs/.vt-index-0f3c2a1b-9d8e-4c7b-a6f5-1e2d3c4b5a69/mine.txt", "mine"}});
    MUST(install(kit, destination.root(), true, paths_of(kit)));
    EXPECT_FALSE(fs::exists(probe));
    EXPECT_EQ(read_file(library + "/Docs/.vt-index-0f3c2a1b-9d8e-4c7b-a6f5-1e2d3c4b5a69/mine.txt"),
              "mine");
}

}  // namespace
