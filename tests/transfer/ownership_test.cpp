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
#include "tests/support/private_root/private_root.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_test::read_file;
namespace fs = std::filesystem;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;

// A release's or the user's files by path; a value "@x.wav" is an instrument playing x.wav.
using Files = std::map<std::string, std::string>;

std::string bytes_of(const std::string& content) {
    return content.starts_with("@") ? instrument_playing(content.substr(1)) : content;
}

void lay_out(const std::string& root, const Files& files) {
    for (const auto& [path, content] : files) {
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        vantoria_test::write_file(root + "/" + path, bytes_of(content));
    }
}

// Every regular file below `root` with its bytes.
Files snapshot(const std::string& root) {
    Files found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            found[fs::relative(entry.path(), root).string()] = read_file(entry.path());
    return found;
}

std::vector<std::string> paths_of(const Files& files) {
    std::vector<std::string> paths;
    for (const auto& [path, content] : files)
        paths.push_back(path);
    return paths;
}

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

struct Row {
    const char* name;
    Files first, planted, second;
    // The failure on ext4 and on exFAT; empty where the update goes through, "-" where the
    // volume cannot hold what the user plants (it writes into the release's file).
    std::string on_ext4, on_exfat;
};

const Files kit = {{"Instruments/Kit.nki", "@kick.wav"}, {"Samples/kick.wav", "kick"}};

Files with(Files files, const Files& more) {
    for (const auto& [path, content] : more)
        files[path] = content;
    return files;
}

TEST(Ownership, AnUpdateChangesOnlyWhatTheInstalledReleaseOwns) {
    private_root::run([] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4");
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!ext4 || !exfat) return;
        const std::string in_the_way = transfer::in_the_way_message;
        const std::vector<Row> rows = {
            {"the user's file of a name that release 2 adds in another case",
             kit,
             {{"Samples/take.wav", "mine"}},
             with(kit, {{"Samples/Take.wav", "take"}, {"Instruments/Solo.nki", "@Take.wav"}}),
             "",
             "O disco de destino /Volumes/EXFAT não distingue estes nomes: “Samples/Take.wav”, "
             "“Samples/take.wav”"},
            {"the user's instrument beside the release's",
             with(kit, {{"Instruments/Strings.nki", "@kick.wav"}}),
             {{"Instruments/strings.nki", "mine"}},
             with(kit, {{"Instruments/Strings.nki", "@kick.wav"}, {"Samples/kick.wav", "kick 2"}}),
             "",
             "-"},
            {"a file of release 1 becomes a folder",
             with(kit, {{"Docs/Extra", "extra"}}),
             {},
             with(kit, {{"Docs/Extra/a.txt", "a"}}),
             "",
             ""},
            {"a folder of release 1 becomes a file",
             with(kit, {{"Docs/Extra/a.txt", "a"}, {"Docs/Extra/Deep/b.txt", "b"}}),
             {},
             with(kit, {{"Docs/Extra", "extra"}}),
             "",
             ""},
            {"the user's file in a folder that becomes a file",
             with(kit, {{"Docs/Extra/a.txt", "a"}}),
             {{"Docs/Extra/mine.txt", "mine"}},
             with(kit, {{"Docs/Extra", "extra"}}),
             in_the_way + "/Volumes/EXT4/Case/Lib/Docs/Extra/mine.txt",
             in_the_way + "/Volumes/EXFAT/Case/Lib/Docs/Extra/mine.txt"},
            {"the user's file where release 2 puts a folder",
             kit,
             {{"Docs/Extra", "mine"}},
             with(kit, {{"Docs/Extra/a.txt", "a"}}),
             in_the_way + "/Volumes/EXT4/Case/Lib/Docs/Extra",
             in_the_way + "/Volumes/EXFAT/Case/Lib/Docs/Extra"},
        };
        for (const std::string volume : {"/Volumes/EXT4", "/Volumes/EXFAT"}) {
            for (const Row& row : rows) {
                SCOPED_TRACE(volume + ": " + row.name);
                const std::string& refusal = volume == "/Volumes/EXT4" ? row.on_ext4 : row.on_exfat;
                if (refusal == "-") continue;
                const std::string destination = volume + "/Case";
                fs::remove_all(destination);
                fs::create_directories(destination);
                const std::string library = MUST(install(row.first, destination, false, {}));
                lay_out(library, row.planted);
                const Files before = snapshot(library);
                auto updated = install(row.second, destination, true, paths_of(row.first));
                if (!refusal.empty()) {
                    EXPECT_EQ(outcome(updated), refusal);
                    EXPECT_EQ(snapshot(library), before) << "refused before anything is written";
                    continue;
                }
                ASSERT_EQ(outcome(updated), "ok");
                expect_release(library, row.second);
                const Files after = snapshot(library);
                for (const auto& [path, content] : row.planted) {
                    ASSERT_TRUE(after.contains(path)) << path;
                    EXPECT_EQ(after.at(path), content) << path;
                }
                EXPECT_EQ(temporaries(library), std::vector<std::string>{});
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
