// A seeded generator of releases whose names vary by case (ASCII and beyond), normal form, final
// sigma, ß, Turkish i and dotted forms, with a file that becomes a folder and back and the user's
// own files of look-alike names beside and inside the library, installed and updated onto ext4
// and exFAT loop volumes by local copy and by download (install, "Atualizar", "Atualizar
// samples", repair). After each step: no file the release does not own changed or went; every
// instrument plays the sample its release names; the release's files are as a fresh
// installation gives them; where the volume cannot hold the release beside the user's files,
// the step was refused before any byte was written, naming the names.
//
// VT_NAMES_SEED replays a run (the seed of its first case), VT_NAMES_CASES sets how many cases
// run (a few by default); each failure names the seed of its case. VT_NAMES_DEBUG lists, before
// each step, the release's paths, the user's files and what the library folder holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/src/casefold/casefold.hpp"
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
namespace transfer = vantoria_desktop::transfer;
namespace central = vantoria_desktop::central;
namespace private_root = vantoria_test::private_root;

constexpr uint32_t product = 101;
constexpr const char* installation = "5b0c2f3e-8d41-4a6b-9c55-1f7e2d3c4b5a";

// Spellings that some folding takes for one name, or that only look alike.
const std::vector<std::vector<std::string>> families = {
    {"arco", "Arco", "ARCO", "aRCO"},
    {"straße", "strasse", "STRASSE", "Stra\u1E9Ee"},
    {"οδος", "οδοσ", "ΟΔΟΣ", "Οδος"},
    {"ılık", "ilik", "Ilik", "\u0130lik"},
    {"caf\u00E9", "cafe\u0301", "CAF\u00C9", "Caf\u00E9"},
    {"\u01C6emal", "\u01C5emal", "\u01C4emal", "dzemal"},
    {"\uFB00ect", "ffect", "FFECT", "Ffect"},
    {"\u212Aelvin", "Kelvin", "kelvin", "KELVIN"},
    {"\u00C4rger", "\u00E4rger", "\u00C4RGER", "A\u0308rger"},
};

struct Rng {
    std::mt19937_64 engine;
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine); }
    bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
    template <class T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }
};

bool is_instrument(const std::string& path) {
    return path.starts_with("Instruments/");
}
bool is_sample(const std::string& path) {
    return path.starts_with("Samples/");
}
std::string last_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

class Generator {
  public:
    explicit Generator(uint64_t seed) : rng_{std::mt19937_64(seed)} {}

    Files first() {
        Files release;
        const size_t samples = 2 + rng_.below(3);
        for (size_t i = 0; i < samples; ++i)
            add_sample(release, rng_.chance(20));
        if (rng_.chance(50)) set_extra(release, rng_.chance(50));
        return release;
    }

    // The next release for a step of `group` ("instruments", "samples", or none: everything).
    Files next(const Files& earlier, const std::optional<std::string>& group) {
        Files release = earlier;
        const bool samples = !group || *group == "samples";
        const bool instruments = !group || *group == "instruments";
        for (const auto& [path, content] : earlier) {
            if (is_sample(path) && samples && rng_.chance(25))
                release[path] = content + " changed " + std::to_string(++serial_);
            if (is_sample(path) && !group && rng_.chance(30)) rename_sample(release, path);
            if (is_instrument(path) && instruments && rng_.chance(25)) {
                const std::string playing = release[path];
                release.erase(path);
                release["Instruments/" + case_variant(last_name(path))] = playing;
            }
        }
        if (instruments && rng_.chance(40)) set_extra(release, !has_extra_folder(release));
        if (!group && rng_.chance(30)) add_sample(release, rng_.chance(20));
        return release;
    }

    // Files of the user's: look-alike names beside the release's samples, files inside its
    // folders and in a folder whose name differs only by case. Contents are unique.
    Files planted(const Files& release, const Files& later) {
        Files user;
        std::set<std::string> names;
        for (const Files* files : {&release, &later})
            for (const auto& [path, content] : *files)
                names.insert(last_name(path));
        const size_t count = rng_.below(4);
        for (size_t i = 0; i < count; ++i) {
            const std::string content = "user file " + std::to_string(++serial_);
            switch (rng_.below(4)) {
                case 0:
                case 1: {  // beside a sample, spelled otherwise
                    std::vector<std::string> samples;
                    for (const auto& [path, c] : release)
                        if (is_sample(path)) samples.push_back(path);
                    const std::string& sample = rng_.pick(samples);
                    const std::string name = rng_.pick(family_of(last_name(sample))) + ".wav";
                    if (names.contains(name)) break;
                    const std::string folder = sample.substr(0, sample.rfind('/') + 1);
                    user[folder + name] = content;
                    used_.insert(name);  // a later release names no sample as the user's file
                    break;
                }
                case 2:  // inside the release's folders
                    user[has_extra_folder(release) && rng_.chance(50) ? "Docs/Extra/mine.txt"
                                                                      : "Samples/mine.txt"] =
                        content;
                    break;
                default:  // in a folder that differs from the release's only by case
                    user["samples/notes.txt"] = content;
                    break;
            }
        }
        return user;
    }

  private:
    const std::vector<std::string>& family_of(const std::string& name) {
        for (const auto& family : families)
            for (const std::string& spelling : family)
                if (name.starts_with(spelling + ".")) return family;
        return families.front();
    }
    std::string case_variant(const std::string& name) {
        std::string changed = name;
        for (char& c : changed)
            if (std::isalpha(static_cast<unsigned char>(c)) && rng_.chance(50))
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c))
                                          ? std::tolower(static_cast<unsigned char>(c))
                                          : std::toupper(static_cast<unsigned char>(c)));
        return changed;
    }
    static bool has_extra_folder(const Files& release) {
        return release.contains("Docs/Extra/a.txt");
    }
    // Docs/Extra as a file, or as a folder of two files.
    void set_extra(Files& release, bool folder) {
        std::erase_if(release, [](const auto& entry) { return entry.first.starts_with("Docs/"); });
        const std::string tag = std::to_string(++serial_);
        if (folder) {
            release["Docs/Extra/a.txt"] = "a " + tag;
            release["Docs/Extra/Deep/b.txt"] = "b " + tag;
        } else {
            release["Docs/Extra"] = "extra " + tag;
        }
    }
    // A sample of a fresh name (two spellings of one family with `twin`) and an instrument each.
    void add_sample(Files& release, bool twin) {
        const auto& family = rng_.pick(families);
        const std::string folder = rng_.chance(50) ? "Samples/" : "Samples/Sub/";
        const size_t first = rng_.below(family.size());
        std::vector<std::string> spellings = {family[first]};
        if (twin) spellings.push_back(family[(first + 1 + rng_.below(family.size() - 1)) % 4]);
        for (const std::string& spelling : spellings) {
            const std::string name = spelling + ".wav";
            if (has_name(release, name)) continue;
            release[folder + name] = "sample " + std::to_string(++serial_);
            release["Instruments/Kit" + std::to_string(++serial_) + ".nki"] = "@" + name;
        }
    }
    // Whether a release so far held the name: a file of an earlier release that a later one
    // does not hold stays, and two files of one name the resolution cannot tell apart.
    bool has_name(const Files& release, const std::string& name) {
        for (const auto& [path, content] : release)
            used_.insert(last_name(path));
        return used_.contains(name);
    }
    // Renames a sample to another spelling of its family, its instruments with it.
    void rename_sample(Files& release, const std::string& path) {
        if (!release.contains(path)) return;
        const std::string name = rng_.pick(family_of(last_name(path))) + ".wav";
        if (has_name(release, name)) return;
        const std::string content = release[path];
        release.erase(path);
        release[path.substr(0, path.rfind('/') + 1) + name] = content;
        for (auto& [file, playing] : release)
            if (playing == "@" + last_name(path)) playing = "@" + name;
    }

    Rng rng_;
    uint64_t serial_ = 0;
    std::set<std::string> used_;
};

// Whether the volume holding `scratch` takes two of `paths` for one (asked by making them, in
// order, in a fresh folder there, as this test's own oracle).
bool volume_merges(const std::string& scratch, const Files& paths) {
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    bool merged = false;
    for (const auto& [path, content] : paths) {
        std::error_code error;
        fs::create_directories(fs::path(scratch + "/" + path).parent_path(), error);
        int fd = ::open((scratch + "/" + path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (error || fd < 0) merged = true;
        if (fd >= 0) ::close(fd);
    }
    fs::remove_all(scratch);
    return merged;
}

// Whether two of the paths fold alike (the manifest's duplicate check).
bool folds_alike(const Files& release) {
    std::set<std::string> seen;
    for (const auto& [path, content] : release)
        if (!seen.insert(vantoria_core::casefold::fold(path)).second) return true;
    return false;
}

bool is_refusal(const std::string& text) {
    return text.starts_with("O disco de destino ") ||
           text.starts_with(transfer::in_the_way_message) ||
           text == "Nomes duplicados no manifesto";
}

class Case {
  public:
    Case(uint64_t seed, const std::string& volume, vantoria_devservice::DevService& service,
         const vantoria_devservice::Endpoints& endpoints)
        : seed_(seed),
          rng_{std::mt19937_64(seed ^ 0x9E3779B97F4A7C15ull)},
          generator_(seed),
          volume_(volume),
          service_(service),
          endpoints_(endpoints),
          download_(rng_.chance(50)),
          destination_(volume + "/c" + std::to_string(seed)),
          library_(destination_ + "/Lib") {}

    void run() {
        fs::create_directories(destination_);
        Files release = generator_.first();
        if (!step(release, {}, std::nullopt, "install")) return;
        const size_t more = 1 + rng_.below(2);
        for (size_t i = 0; i < more; ++i) {
            std::optional<std::string> group;
            if (download_ && rng_.chance(50)) group = rng_.chance(50) ? "instruments" : "samples";
            Files next = generator_.next(release, group);
            Files planted = generator_.planted(release, next);
            plant(planted);
            // A user's file at a path the new release writes is the release's to replace.
            std::erase_if(user_, [&](const auto& mine) { return next.contains(mine.first); });
            if (!step(next, release, group, group ? "update " + *group : "repair")) return;
            release = std::move(next);
        }
        fs::remove_all(destination_);
    }

  private:
    void plant(const Files& planted) {
        for (const auto& [path, content] : planted) {
            // Where the volume finds a file under that name already, the user's would be written
            // into it: the user keeps to names the volume shows as free.
            std::error_code error;
            if (fs::exists(library_ + "/" + path, error) || error) continue;
            auto parent = fs::path(library_ + "/" + path).parent_path();
            if (fs::exists(parent, error) && !fs::is_directory(parent, error)) continue;
            fs::create_directories(parent, error);
            if (error) continue;
            vantoria_test::write_file(library_ + "/" + path, content);
            // Kept by the path the volume lists it under (exFAT puts samples/ into Samples/).
            for (const auto& [listed, bytes] : snapshot(library_))
                if (bytes == content) user_[listed] = content;
        }
    }

    // Whether the library as it stands, with the user's files, cannot take `release`: names the
    // volume merges, a user's file under a name of the release, a user's file in a folder that
    // becomes a file.
    bool refusal_expected(const Files& release) const {
        if (volume_merges(volume_ + "/.oracle" + std::to_string(seed_), release)) return true;
        if (download_ && folds_alike(release)) return true;
        for (const auto& [path, content] : release) {
            const std::string file = library_ + "/" + path;
            std::error_code error;
            if (fs::is_directory(file, error)) {
                for (const auto& [mine, bytes] : user_)
                    if (mine.starts_with(path + "/")) return true;
                continue;
            }
            if (!fs::is_regular_file(file, error)) continue;
            const std::string there = vantoria_test::read_file(file);
            for (const auto& [mine, bytes] : user_)
                if (bytes == there) return true;
        }
        return false;
    }

    // A local copy over the files the last one said the library owns, as the installation's
    // record keeps them.
    vantoria_core::Result<void> local_copy(const Files& release, const Files& earlier) {
        TreeBuilder source;
        lay_out(source.root(), release);
        std::vector<std::string> installed;
        vantoria_core::pipeline::InstallOptions options{std::nullopt, "Vantoria", !earlier.empty(),
                                                        true, owned_};
        TRY(transfer::install_full(source.root(), destination_, "Lib",
                                   std::make_shared<vantoria_core::pipeline::Control>(), options,
                                   {},
                                   [&](const std::string& path) { installed.push_back(path); }));
        owned_ = std::move(installed);
        return {};
    }

    vantoria_core::Result<void> download(const Files& release,
                                         const std::optional<std::string>& group) {
        TreeBuilder source;
        lay_out(source.root(), release);
        const std::string tag = std::to_string(++published_);
        service_.publish(Json{{"product", product},
                              {"folder", "Lib"},
                              {"id", "m-" + tag},
                              {"releases", {{"instruments", "I" + tag}, {"samples", "S" + tag}}},
                              {"root", source.root()}});
        if (!client_) {
            client_.emplace(MUST(central::Client::open(
                destination_ + ".data",
                vantoria_devservice::client_settings(
                    endpoints_,
                    std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>()))));
        }
        auto control = std::make_shared<vantoria_core::pipeline::Control>();
        TRY(client_->download_selected({.product = product,
                                        .installation = installation,
                                        .folder = "Lib",
                                        .target = library_,
                                        .group = group},
                                       *control, {}));
        const auto paths = TRY(client_->downloaded_paths(product));
        TRY(transfer::index_download(library_, paths, control,
                                     {std::nullopt, "Vantoria", true, true, {}}, {}));
        return client_->complete_download(product);
    }

    // One step; false when the case ends here (refused as it had to be, or failed).
    bool step(const Files& release, const Files& earlier, const std::optional<std::string>& group,
              const std::string& what) {
        SCOPED_TRACE("case seed " + std::to_string(seed_) +
                     " (VT_NAMES_SEED=" + std::to_string(seed_) + " VT_NAMES_CASES=1), " + volume_ +
                     ", " + (download_ ? "download " : "local copy ") + what);
        const bool refuse = refusal_expected(release);
        if (std::getenv("VT_NAMES_DEBUG")) {
            for (const auto& [p, c] : release)
                std::cerr << "release " << p << "\n";
            for (const auto& [p, c] : user_)
                std::cerr << "user " << p << "\n";
            for (const auto& [p, c] : snapshot(library_))
                std::cerr << "disk " << p << "\n";
        }
        const Files before = snapshot(library_);
        auto done = download_ ? download(release, group) : local_copy(release, earlier);
        if (refuse) {
            EXPECT_FALSE(done) << "the volume cannot hold the release beside the user's files";
            if (!done) {
                EXPECT_TRUE(is_refusal(done.error().text())) << done.error().text();
                EXPECT_EQ(snapshot(library_), before) << "refused before any byte was written";
            }
            return false;
        }
        if (!done) {
            ADD_FAILURE() << done.error().text();
            return false;
        }
        expect_installed(release, earlier);
        return !private_root::failed();
    }

    // The release as a fresh installation gives it, the user's files as they were, and nothing
    // else but what earlier releases left.
    void expect_installed(const Files& release, const Files& earlier) {
        const Files now = snapshot(library_);
        const mode_t mode = vantoria_core::files::new_file_mode();
        for (const auto& [path, content] : release) {
            SCOPED_TRACE(path);
            const std::string file = library_ + "/" + path;
            const std::vector<std::string> listed =
                vantoria_test::list_folder(fs::path(file).parent_path());
            ASSERT_NE(std::find(listed.begin(), listed.end(), last_name(path)), listed.end())
                << "the release's file under its own spelling";
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            // exFAT keeps no modes of its own: its mount gives every file the same.
            if (volume_ != "/Volumes/EXFAT") {
                EXPECT_EQ(st.st_mode & 07777, mode);
            }
            if (!content.starts_with("@")) {
                EXPECT_EQ(now.at(path), content);
                continue;
            }
            std::string played;
            for (const auto& [sample, bytes] : release)
                if (is_sample(sample) && last_name(sample) == content.substr(1)) played = sample;
            EXPECT_EQ(sample_of(now.at(path)), "../" + played);
        }
        for (const auto& [path, content] : user_) {
            ASSERT_TRUE(now.contains(path)) << "the user's " << path << " is gone";
            EXPECT_EQ(now.at(path), content) << "the user's " << path << " changed";
        }
        for (const auto& [path, content] : now) {
            if (release.contains(path) || user_.contains(path)) continue;
            // A file of an earlier release that this one does not hold stays as it was.
            bool earlier_file = false;
            for (const auto& [old, bytes] : earlier)
                earlier_file = earlier_file || vantoria_core::casefold::fold(old) ==
                                                   vantoria_core::casefold::fold(path);
            EXPECT_TRUE(earlier_file || seen_.contains(path)) << "an unknown file " << path;
        }
        for (const auto& [path, content] : now)
            seen_.insert(path);
        EXPECT_EQ(temporaries(library_), std::vector<std::string>{});
    }

    uint64_t seed_;
    Rng rng_;
    Generator generator_;
    std::string volume_;
    vantoria_devservice::DevService& service_;
    const vantoria_devservice::Endpoints& endpoints_;
    bool download_;
    std::string destination_, library_;
    Files user_;
    std::set<std::string> seen_;
    std::optional<central::Client> client_;
    uint64_t published_ = 0;
    std::vector<std::string> owned_;  // the files of the library its last local copy owns
};

uint64_t from_environment(const char* name, uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

TEST(RandomNames, InstallsAndUpdatesKeepTheUsersFilesAndTheReleasesNames) {
    const uint64_t first = from_environment("VT_NAMES_SEED", std::random_device{}());
    const uint64_t cases = from_environment("VT_NAMES_CASES", 12);
    std::cout << "random names: seeds " << first << " to " << first + cases - 1
              << " (replay one with VT_NAMES_SEED=<seed> VT_NAMES_CASES=1)\n";
    private_root::run([&] {
        auto ext4 = private_root::LoopVolume::mount("ext4", "/Volumes/EXT4", off_t{256} << 20);
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT", off_t{256} << 20);
        if (!ext4 || !exfat) return;
        ::umask(022);
        auto options = vantoria_devservice::seeded();
        options.pki = std::make_shared<vantoria_devservice::TestPki>();
        options.seed["libraries"] = Json::array();
        vantoria_devservice::DevService service(options);
        const vantoria_devservice::Endpoints endpoints = vantoria_devservice::endpoints(service);
        for (uint64_t seed = first; seed < first + cases && !private_root::failed(); ++seed) {
            const std::string volume = seed % 2 == 0 ? "/Volumes/EXT4" : "/Volumes/EXFAT";
            Case(seed, volume, service, endpoints).run();
        }
    });
}

}  // namespace
