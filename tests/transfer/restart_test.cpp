// Installations stopped dead (the process killed, the power cut) and then run again: what a
// stop leaves behind is swept by the next run, which ends as a clean installation ends, and
// what a run reported as done is on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/types.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::InstallOptions;
using vantoria_core::pipeline::Progress;
using vantoria_test::read_file;
using vantoria_test::write_file;
namespace fs = std::filesystem;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;
using Clock = std::chrono::steady_clock;

// A local copy of a library large enough for a stop to land in every phase: 240 samples in six
// folders, a monolith and a resource archive, ten instruments in two folders playing samples.
struct Source : TreeBuilder {
    static constexpr int archives = 2;
    static constexpr int instruments = 10;
    Source() {
        file("Docs/readme.txt", "read me");
        for (int i = 0; i < 240; ++i)
            file("Samples/G" + std::to_string(i / 40) + "/s_" + std::to_string(i) + ".wav",
                 vantoria_test::formats::random_bytes(4096 + 97 * i, i));
        file("Samples/Drums.nkx", monolith());
        file("Samples/Extra.nkr", resources());
        for (int k = 0; k < instruments; ++k)
            file("Instruments/Set " + std::to_string(k / 5) + "/i_" + std::to_string(k) + ".nki",
                 instrument_playing("s_" + std::to_string(7 * k) + ".wav"));
    }
};

// The first run of an installation, as the application starts it for a fresh folder, and the
// run that continues a stopped one (an update of the folder in place, replaced instruments
// saved first).
InstallOptions first_run() {
    return {std::nullopt, "Vantoria", false, true, {}};
}
InstallOptions continued_run(const std::string& backup) {
    return {backup, "Vantoria", true, true, {}};
}

vantoria_core::Result<std::string> install(
    const std::string& source, const std::string& destination, const InstallOptions& options,
    vantoria_core::pipeline::ProgressCallback progress = {}) {
    return transfer::install_full(source, destination, "Lib", std::make_shared<Control>(), options,
                                  std::move(progress));
}

// Every entry below `root` (links not followed) by relative path: a file's bytes, "<folder>"
// or "<link> target".
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[relative] = "<link> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[relative] = "<folder>";
        else
            tree[relative] = read_file(entry.path().string());
    }
    return tree;
}

// The paths at which two trees differ: missing in one of them, or of other kind or bytes.
std::vector<std::string> differences(const std::map<std::string, std::string>& actual,
                                     const std::map<std::string, std::string>& expected) {
    std::vector<std::string> out;
    for (const auto& [path, content] : actual) {
        auto other = expected.find(path);
        if (other == expected.end())
            out.push_back("extra " + path);
        else if (other->second != content)
            out.push_back("differs " + path);
    }
    for (const auto& [path, content] : expected)
        if (!actual.contains(path)) out.push_back("missing " + path);
    return out;
}

// Where the installation in a child process is stopped: after `delay`, or at its `index_record`-th
// "index" progress record (1-based).
struct Stop {
    std::chrono::microseconds delay{0};
    int index_record = 0;
};

// Runs the first run of the installation in a child process and kills it (SIGKILL) where `stop`
// says. Whether the child got to its end first is left open: a later run repeats a finished one.
void install_and_kill(const std::string& source, const std::string& destination, Stop stop) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int seen = 0;
        auto done = install(source, destination, first_run(), [&](Progress record) {
            if (record.phase == "index" && ++seen == stop.index_record) ::raise(SIGKILL);
        });
        ::_exit(done ? 0 : 1);
    }
    if (stop.index_record == 0) {
        std::this_thread::sleep_for(stop.delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "status " << status;
}

TEST(StoppedInstallation, KilledAnywhereAndContinuedEndsAsACleanInstallation) {
    // On tmpfs in a private root, so that the flushes cost nothing and the stops spread over
    // the copy and the indexing alike.
    private_root::run([] {
        Source source;
        TempDir clean;
        const auto started = Clock::now();
        const std::string clean_library = MUST(install(source.root(), clean.path(), first_run()));
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
        const auto expected = tree_of(clean_library);
        ASSERT_EQ(temporaries(clean_library), std::vector<std::string>{});

        // Kills spread at random over the time a clean run takes (one in each twelfth), then
        // one at every "index" record, where finished rewrites wait for their flush.
        const unsigned seed = std::random_device{}();
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<Stop> stops;
        constexpr int timed = 12;
        for (int i = 0; i < timed; ++i) {
            const double at = (i + std::uniform_real_distribution<>(0, 1)(random)) / timed;
            stops.push_back({std::chrono::microseconds(static_cast<long>(at * took.count()))});
        }
        for (int k = 1; k <= Source::archives + Source::instruments; ++k)
            stops.push_back({{}, k});

        int left_behind = 0;
        for (const Stop& stop : stops) {
            SCOPED_TRACE(stop.index_record ? "at index record " + std::to_string(stop.index_record)
                                           : "after " + std::to_string(stop.delay.count()) + " us");
            TempDir destination, backup;
            install_and_kill(source.root(), destination.path(), stop);
            if (!temporaries(destination.path()).empty()) ++left_behind;
            const std::string library =
                MUST(install(source.root(), destination.path(), continued_run(backup.path())));
            EXPECT_EQ(differences(tree_of(library), expected), std::vector<std::string>{});
            EXPECT_EQ(temporaries(destination.path()), std::vector<std::string>{});
        }
        // The stops did leave temporary files for the continued runs to sweep.
        EXPECT_GT(left_behind, Source::instruments / 2);
    });
}

std::string temporary(const std::string& prefix) {
    return prefix + vantoria_core::random::uuid_v4();
}

// Temporary files of a stopped run in the library folder `library` of `tree`, beside
// look-alikes that are the user's or another part's, and links named like temporary files.
struct Leftovers {
    std::vector<std::string> swept, kept;
    TreeBuilder outside;
    const std::string linked = temporary(".vt-copy-");

    Leftovers(TreeBuilder& tree, const std::string& library) {
        const std::string uuid = vantoria_core::random::uuid_v4();
        std::string upper = uuid;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string version_1 = uuid;
        version_1[14] = '1';
        swept = {temporary(".vt-copy-"), "Samples/" + temporary(".vt-copy-"),
                 "Samples/" + temporary(".vt-cache-"),
                 "Instruments/Deep/er/" + temporary(".vt-index-")};
        kept = {".vt-copy-notes.txt",
                ".vt-copy-" + uuid + ".txt",
                ".vt-copy-" + upper,
                ".vt-index-" + version_1,
                ".vt-copy" + uuid,
                "Samples/.vt-download-7-" + std::string(64, 'a') + ".partial",
                ".vt-browser-backups/" + uuid + "/" + temporary(".vt-cache-"),
                "Mine/" + temporary(".vt-index-") + "/inside.txt"};
        for (const auto& path : swept)
            tree.file(library + "/" + path, "stale");
        for (const auto& path : kept)
            tree.file(library + "/" + path, "someone's");
        // Links are never followed, whatever their names; nothing outside is touched.
        outside.file(linked, "outside");
        tree.link(library + "/Linked", outside.root());
        tree.link(library + "/" + linked, outside / linked);
    }

    void expect_swept(const std::string& library) const {
        for (const auto& path : swept)
            EXPECT_FALSE(fs::exists(fs::symlink_status(library + "/" + path))) << path;
        for (const auto& path : kept)
            EXPECT_EQ(read_file(library + "/" + path), "someone's") << path;
        EXPECT_TRUE(fs::is_symlink(library + "/" + linked));
        EXPECT_EQ(read_file(outside / linked), "outside");
    }
};

TEST(StoppedInstallation, ARunIntoAnExistingFolderSweepsOnlyItsOwnTemporaries) {
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "index_download" : "install_full with merge");
        TreeBuilder source, destination;
        TempDir backup;
        source.file("Samples/kick.wav", "RIFF").file("Samples/Drums.nkx", monolith());
        destination.file("Lib/Samples/kick.wav", "RIFF");
        Leftovers leftovers(destination, "Lib");
        if (download) {
            MUST(transfer::index_download(destination / "Lib", {"Samples/kick.wav"},
                                          std::make_shared<Control>(), {}, nullptr));
        } else {
            MUST(install(source.root(), destination.root(), continued_run(backup.path())));
        }
        leftovers.expect_swept(destination / "Lib");
    }
}

// The volume's own shutdown, the journal not flushed: what was not on disk yet is lost, as
// when the power goes.
void cut_power(const std::string& mount_point) {
    constexpr unsigned long shutdown = _IOR('X', 125, __u32);
    __u32 how = 2;  // going down without flushing the log
    vantoria_core::UniqueFd volume(::open(mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(volume);
    ASSERT_EQ(::ioctl(volume.get(), shutdown, &how), 0) << std::strerror(errno);
}

TEST(PowerCut, WhatAnInstallationReportedDoneIsOnDisk) {
    private_root::run([] {
        auto volume = private_root::LoopVolume::mount("ext4", "/Volumes/Disk");
        if (!volume) return;
        Source source;
        std::vector<std::string> paths;
        for (const auto& [path, content] : tree_of(source.root()))
            if (content != "<folder>") paths.push_back(path);
        auto index_copy = [&](const std::string& folder) {
            fs::copy(source.root(), folder, fs::copy_options::recursive);
            ::sync();
            MUST(transfer::index_download(folder, paths, std::make_shared<Control>(), first_run(),
                                          nullptr));
        };
        TempDir reference;
        const auto installed = tree_of(MUST(install(source.root(), reference.path(), first_run())));
        index_copy(reference / "Downloaded");
        const auto indexed = tree_of(reference / "Downloaded");

        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE("trial " + std::to_string(trial));
            // The local installation.
            const std::string destination = "/Volumes/Disk/t" + std::to_string(trial);
            ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
            ::sync();
            const std::string library = MUST(install(source.root(), destination, first_run()));
            cut_power(volume->mount_point());
            ASSERT_TRUE(volume->remount());
            EXPECT_EQ(differences(tree_of(library), installed), std::vector<std::string>{});

            // The indexing of a downloaded library: its files on disk, then indexed.
            const std::string downloaded = destination + "/Downloaded";
            index_copy(downloaded);
            cut_power(volume->mount_point());
            ASSERT_TRUE(volume->remount());
            EXPECT_EQ(differences(tree_of(downloaded), indexed), std::vector<std::string>{});
        }
    });
}

// A folder of the library that is another volume (an image mounted at Lib/Samples): what the
// run reported done is on disk there too. The library's own folder lies on a file system in
// memory, so only the flush of the second volume keeps the samples and cache files.
TEST(PowerCut, AVolumeMountedInsideTheLibraryFolderIsFlushedToo) {
    private_root::run([] {
        Source source;
        std::vector<std::string> paths;
        for (const auto& [path, content] : tree_of(source.root()))
            if (content != "<folder>") paths.push_back(path);
        TempDir reference;
        const auto installed = tree_of(MUST(install(source.root(), reference.path(), first_run())));
        fs::copy(source.root(), reference / "Downloaded", fs::copy_options::recursive);
        MUST(transfer::index_download(reference / "Downloaded", paths, std::make_shared<Control>(),
                                      first_run(), nullptr));
        const auto indexed = tree_of(reference / "Downloaded");

        for (const bool download : {false, true}) {
            SCOPED_TRACE(download ? "index_download" : "install_full");
            const std::string destination = std::string("/Volumes/") + (download ? "d" : "i");
            const std::string library = destination + "/Lib";
            ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
            auto samples = private_root::LoopVolume::mount("ext4", library + "/Samples");
            if (!samples) return;
            ASSERT_EQ(::rmdir((library + "/Samples/lost+found").c_str()), 0);
            if (download) {
                fs::copy(source.root(), library, fs::copy_options::recursive);
                ::sync();
                MUST(transfer::index_download(library, paths, std::make_shared<Control>(),
                                              first_run(), nullptr));
            } else {
                InstallOptions into_existing = first_run();
                into_existing.merge = true;
                MUST(install(source.root(), destination, into_existing));
            }
            cut_power(samples->mount_point());
            ASSERT_TRUE(samples->remount());
            ::rmdir((library + "/Samples/lost+found").c_str());  // remade by the check, if at all
            EXPECT_EQ(differences(tree_of(library), download ? indexed : installed),
                      std::vector<std::string>{});
        }
    });
}

}  // namespace
