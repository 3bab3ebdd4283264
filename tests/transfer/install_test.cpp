#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/src/files/files.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_core::os_error_text;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::InstallOptions;
using vantoria_core::pipeline::Progress;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::write_file;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;

constexpr const char* not_real = "Escolha uma pasta real, sem links ou redirecionamentos.";
constexpr const char* special_target = "Destino contém link ou arquivo especial.";

// A local copy of a small library: documents (one level deeper too), an instrument playing one
// of its samples and a monolith, in this sorted order.
struct Source : TreeBuilder {
    const std::string kit = instrument_playing("kick.wav");
    Source() {
        file("Docs/Manual/guide.txt", "guide");
        file("Docs/readme.txt", "read me");
        file("Instruments/Kit.nki", kit);
        file("Samples/Drums.nkx", monolith());
        file("Samples/kick.wav", "RIFF-kick");
    }
    std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const auto& entry : MUST(listed()))
            sum += entry.size;
        return sum;
    }
    vantoria_core::Result<transfer::Inventory> listed() const {
        transfer::Inventory list;
        TRY(transfer::inventory(root(), root(), list, 0));
        return list;
    }
};

struct Install {
    std::shared_ptr<Control> control = std::make_shared<Control>();
    InstallOptions options{std::nullopt, "Vantoria", false, false, {}};
    Recorder recorder;

    vantoria_core::Result<std::string> run(const std::string& source,
                                           const std::string& destination,
                                           const std::string& name = "Lib") {
        return transfer::install_full(source, destination, name, control, options,
                                      recorder.callback());
    }
};

// Copy and scan records come first, at most 90 %, then index records from 90 up to below 99;
// percentages never fall and every record carries the library's total.
void expect_well_ordered(const std::vector<Progress>& records, std::uint64_t total) {
    bool indexing = false;
    double last = 0;
    for (const auto& record : records) {
        SCOPED_TRACE(record.phase + " " + record.file);
        indexing = indexing || record.phase == "index";
        if (indexing) {
            EXPECT_EQ(record.phase, "index");
            EXPECT_GE(record.percent, 90);
            EXPECT_LT(record.percent, 99);
        } else {
            EXPECT_TRUE(record.phase == "copy" || record.phase == "scan");
            EXPECT_LE(record.percent, 90);
        }
        EXPECT_GE(record.percent, last);
        EXPECT_LE(record.bytes, total);
        EXPECT_EQ(record.total, total);
        last = record.percent;
    }
}

void expect_installed(const Source& source, const std::string& library) {
    for (const char* same : {"Docs/readme.txt", "Samples/Drums.nkx", "Samples/kick.wav"})
        EXPECT_EQ(read_file(library + "/" + same), read_file(source / same)) << same;
    const std::string kit = read_file(library + "/Instruments/Kit.nki");
    EXPECT_EQ(sample_of(kit), "../Samples/kick.wav");
    EXPECT_EQ(bank_of(kit), "Vantoria");
    EXPECT_EQ(::access((library + "/Samples/Drums.nkc").c_str(), F_OK), 0);
    EXPECT_EQ(read_file(source / "Instruments/Kit.nki"), source.kit)
        << "the source stays as it was";
    EXPECT_EQ(temporaries(library), std::vector<std::string>{});
}

TEST(InstallFull, CopiesVerifiesAndIndexesTheLibrary) {
    Source source;
    TempDir destination;
    Install install;
    const std::string library = MUST(install.run(source.root(), destination.path() + "/."));
    EXPECT_EQ(library, MUST(vantoria_core::files::real_folder_path(destination.path())) + "/Lib");
    expect_installed(source, library);
    expect_well_ordered(install.recorder.records, source.total());
    EXPECT_EQ(install.recorder.files("index"),
              (std::vector<std::string>{"Samples/Drums.nkx", "Instruments/Kit.nki"}));
}

// The copies do not keep the modes of the source (a backup kept private to its user): every
// file of the library, copied or written by the indexing, gets the mode of any new file, so that
// every user of the machine can read it under the usual umask.
TEST(InstallFull, InstalledFilesTakeTheModeOfANewFile) {
    for (mode_t mask : {mode_t{022}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        Source source;
        transfer::Inventory listed = MUST(source.listed());
        for (const auto& entry : listed)
            ASSERT_EQ(::chmod((source / entry.path).c_str(), 0600), 0) << entry.path;
        TempDir destination;
        Install install;
        const mode_t old_mask = ::umask(mask);
        auto installed = install.run(source.root(), destination.path());
        ::umask(old_mask);
        const std::string library = MUST(installed);
        transfer::Inventory written;
        MUST(transfer::inventory(library, library, written, 0));
        EXPECT_EQ(written.size(), listed.size() + 1);  // the monolith's cache file too
        for (const auto& entry : written) {
            struct stat st {};
            ASSERT_EQ(::stat((library + "/" + entry.path).c_str(), &st), 0) << entry.path;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << entry.path;
        }
    }
}

TEST(InstallFull, RefusesBadNamesNestedFoldersAndUnusableSourcesBeforeCreatingAnything) {
    TempDir destination;
    Source source;
    TreeBuilder empty, linked;
    linked.file("Samples/a.wav", "a").link("Samples/b.wav", "a.wav");
    TreeBuilder holder;
    holder.file("Lib/inner/a.wav", "a");
    struct Case {
        std::string source, destination, name, expected;
    };
    const Case cases[] = {
        {source.root(), destination.path(), "", "Nome de pasta inválido."},
        {source.root(), destination.path(), ".", "Nome de pasta inválido."},
        {source.root(), destination.path(), "..", "Nome de pasta inválido."},
        {source.root(), destination.path(), "a/b", "Nome de pasta inválido."},
        {source.root(), destination.path(), "a\\b", "Nome de pasta inválido."},
        {source.root(), source.root(), "Lib", "Escolha um destino separado da pasta de origem."},
        {holder / "Lib/inner", holder.root(), "Lib",
         "Escolha um destino separado da pasta de origem."},
        {destination / "missing", destination.path(), "Lib",
         os_error_text(ENOENT) + " (" + (destination / "missing") + ")"},
        {source.root(), destination / "missing", "Lib",
         os_error_text(ENOENT) + " (" + (destination / "missing") + ")"},
        {empty.root(), destination.path(), "Lib", "A pasta de origem está vazia."},
        {linked.root(), destination.path(), "Lib",
         "Link não permitido na origem: " + (linked / "Samples/b.wav")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " / " + c.name);
        Install install;
        EXPECT_EQ(outcome(install.run(c.source, c.destination, c.name)), c.expected);
        EXPECT_EQ(list_folder(destination.path()), std::vector<std::string>{});
        EXPECT_EQ(list_folder(source.root()),
                  (std::vector<std::string>{"Docs", "Instruments", "Samples"}));
    }
}

TEST(InstallFull, AnExistingFolderIsUsedOnlyWhenMerging) {
    Source source;
    TreeBuilder destination;
    destination.file("Lib/mine.txt", "mine");
    Install install;
    EXPECT_EQ(outcome(install.run(source.root(), destination.root())),
              "Já existe uma pasta com esse nome. Nesta prévia, escolha outra pasta de destino "
              "para preservar a instalação existente.");
    EXPECT_EQ(list_folder(destination / "Lib"), std::vector<std::string>{"mine.txt"});
    EXPECT_TRUE(install.recorder.records.empty());
}

TEST(InstallFull, MergeSkipsEqualFilesAndSavesReplacedInstruments) {
    Source source;
    TreeBuilder destination;
    destination.file("Lib/Docs/readme.txt", "read me")
        .file("Lib/Instruments/Kit.nki", "the user's own edit")
        .file("Lib/Samples/kick.wav", "older kick")
        .file("Lib/Extra/mine.txt", "mine");
    TempDir backup;
    Install install;
    install.options.merge = true;
    install.options.backup = backup.path();
    const std::string library = MUST(install.run(source.root(), destination.root()));

    expect_installed(source, library);
    EXPECT_EQ(read_file(library + "/Extra/mine.txt"), "mine");
    EXPECT_EQ(read_file(backup / "Instruments/Kit.nki"), "the user's own edit");
    EXPECT_EQ(list_folder(backup.path()), std::vector<std::string>{"Instruments"});
    EXPECT_EQ(list_folder(backup / "Instruments"), std::vector<std::string>{"Kit.nki"});

    const auto& records = install.recorder.records;
    expect_well_ordered(records, source.total());
    ASSERT_EQ(install.recorder.files("scan"), std::vector<std::string>{"Docs/readme.txt"});
    auto scan = std::find_if(records.begin(), records.end(),
                             [](const Progress& r) { return r.phase == "scan"; });
    // The guide copied before it and the skipped file itself count as done.
    EXPECT_EQ(scan->bytes, 12u);
    EXPECT_DOUBLE_EQ(scan->percent, 12.0 / source.total() * 90);
    EXPECT_EQ(scan->speed, 0);
}

TEST(InstallFull, AFailureRemovesAFolderItMadeUnlessKept) {
    struct Case {
        const char* name;
        bool keep, merge, existed;
    };
    const Case cases[] = {{"made, not kept", false, false, false},
                          {"made, kept", true, false, false},
                          {"made while merging", false, true, false},
                          {"there before", false, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        source.file("Instruments/Lost.nki", instrument_playing("nowhere.wav"));
        TreeBuilder destination;
        if (c.existed) destination.file("Lib/mine.txt", "mine");
        Install install;
        install.options.keep = c.keep;
        install.options.merge = c.merge;
        EXPECT_EQ(outcome(install.run(source.root(), destination.root())),
                  "Sample não resolvido: nowhere.wav");
        if (!c.keep && !c.existed) {
            EXPECT_EQ(list_folder(destination.root()), std::vector<std::string>{});
            continue;
        }
        // What was copied stays, each file whole.
        EXPECT_EQ(read_file(destination / "Lib/Samples/kick.wav"), "RIFF-kick");
        EXPECT_EQ(read_file(destination / "Lib/Instruments/Lost.nki"),
                  instrument_playing("nowhere.wav"));
        EXPECT_EQ(temporaries(destination.root()), std::vector<std::string>{});
        if (c.existed) {
            EXPECT_EQ(read_file(destination / "Lib/mine.txt"), "mine");
        }
    }
}

TEST(InstallFull, RefusesLinksAndSpecialFilesInTheLibraryFolder) {
    struct Case {
        const char* name;
        std::function<void(TreeBuilder&)> plant;
        std::string expected;
    };
    const Case cases[] = {
        {"a folder replaced by a link",
         [](TreeBuilder& d) { d.folder("Outside").folder("Lib").link("Lib/Docs", "../Outside"); },
         not_real},
        {"a file replaced by a link",
         [](TreeBuilder& d) {
             d.folder("Outside").file("Lib/Docs/x").link("Lib/Docs/readme.txt", "../../Outside");
         },
         special_target},
        {"a named pipe",
         [](TreeBuilder& d) {
             d.folder("Outside").folder("Lib/Docs");
             ASSERT_EQ(::mkfifo((d / "Lib/Docs/readme.txt").c_str(), 0644), 0);
         },
         special_target},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Source source;
        TreeBuilder destination;
        c.plant(destination);
        Install install;
        install.options.merge = true;
        const std::string named =
            c.expected == special_target
                ? c.expected + " (" + (destination / "Lib/Docs/readme.txt") + ")"
                : c.expected;
        EXPECT_EQ(outcome(install.run(source.root(), destination.root())), named);
        EXPECT_EQ(list_folder(destination / "Outside"), std::vector<std::string>{})
            << "nothing is made through a link";
        EXPECT_EQ(temporaries(destination.root()), std::vector<std::string>{});
    }
}

// A source with a file copied first, one the library holds already (its "scan" record is the
// moment to act) and a large one streamed in 1 MiB blocks.
struct ChangingSource : TreeBuilder {
    static constexpr size_t large = 3 << 20;
    ChangingSource() {
        file("a.bin", "first").file("b.txt", "same").file("c.big", std::string(large, 'c'));
    }
};

TEST(InstallFull, ASourceChangingDuringTheCopyIsRefused) {
    using Change = std::function<void(const std::string& file)>;
    auto append = [](const std::string& file) {
        int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "more", 4), 4);
        ::close(fd);
    };
    auto truncate = [](const std::string& file) {
        ASSERT_EQ(::truncate(file.c_str(), 3 << 19), 0);
    };
    auto overwrite = [](const std::string& file) {
        int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "X", 1, ChangingSource::large - 1), 1);
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    };
    struct Case {
        const char* name;
        bool during_copy;  // else right after the inventory
        Change change;
        std::string expected;
    };
    const Case cases[] = {
        {"grown since the inventory", false, append, "Arquivo de origem alterado durante a cópia."},
        {"appended to", true, append, "Arquivo de origem cresceu durante a cópia."},
        {"truncated", true, truncate, "Arquivo de origem ficou incompleto durante a cópia."},
        {"changed in place", true, overwrite, "Origem alterada durante a cópia."},
    };
    // The reports' clock, moved on at b.txt's report so that the next one, after the first block
    // of c.big, is due.
    namespace metrics = vantoria_desktop::download_metrics;
    metrics::Clock::duration ahead{};
    metrics::set_clock([&] { return metrics::Clock::now() + ahead; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangingSource source;
        TreeBuilder destination;
        destination.file("Lib/b.txt", "same");
        Install install;
        install.options.merge = true;
        install.recorder.also = [&](const Progress& record) {
            if (record.file == "b.txt" && !c.during_copy) c.change(source / "c.big");
            if (record.file == "b.txt" && c.during_copy) ahead += std::chrono::seconds(1);
            if (record.file == "c.big" && record.phase == "copy") c.change(source / "c.big");
        };
        // Each names the source file it concerns.
        EXPECT_EQ(outcome(install.run(source.root(), destination.root())),
                  c.expected + " (" + (source / "c.big") + ")");
        EXPECT_EQ(list_folder(destination / "Lib"), (std::vector<std::string>{"a.bin", "b.txt"}));
    }
    metrics::set_clock(nullptr);
}

// Files go in the order of their paths compared name by name, a folder's files where its name
// falls among its neighbours' ("a" before "a!" before "a.txt" before "ab", byte by byte), however
// the file system lists them; each file is met once.
TEST(InstallFull, FilesAreInstalledInTheOrderOfTheirPathsNameByName) {
    const std::vector<std::string> sorted = {"B",  "a/b/z", "a/x", "a!",      "a.txt",
                                             "ab", "ab/c",  "b/c", "b/c.txt", "é"};
    TreeBuilder source, destination;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        if (*it == "ab") continue;  // "ab" is a folder here: its file is "ab/c"
        source.file(*it, *it);
        destination.file("Lib/" + *it, *it);
    }
    Install install;
    install.options.merge = true;
    MUST(install.run(source.root(), destination.root()));
    std::vector<std::string> expected = sorted;
    std::erase(expected, "ab");
    EXPECT_EQ(install.recorder.files("scan"), expected);
}

// The copy walks the source again and meets exactly the files listed first: one added or
// removed since is refused, and an added one is not installed.
TEST(InstallFull, AFileAddedOrRemovedDuringTheCopyIsRefused) {
    struct Case {
        const char* name;
        std::function<void(TreeBuilder&)> change;
        std::string named;  // below the source, "" for the source itself
        std::string expected;
    };
    const Case cases[] = {
        {"added", [](TreeBuilder& tree) { tree.file("d/added.wav", "new"); }, "d/added.wav",
         "Arquivo de origem alterado durante a cópia."},
        {"removed", [](TreeBuilder& tree) { std::filesystem::remove(tree / "d/last.wav"); }, "",
         "Origem alterada durante a cópia."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TreeBuilder source, destination;
        source.file("a.wav", "same").file("b.wav", "b").file("d/last.wav", "last");
        destination.file("Lib/a.wav", "same");
        Install install;
        install.options.merge = true;
        install.recorder.also = [&](const Progress& record) {
            if (record.file == "a.wav") c.change(source);
        };
        const std::string named = c.named.empty() ? source.root() : source / c.named;
        EXPECT_EQ(outcome(install.run(source.root(), destination.root())),
                  c.expected + " (" + named + ")");
        EXPECT_FALSE(std::filesystem::exists(destination / "Lib/d/added.wav"));
    }
}

// The source is read through its folders as they were listed: a folder replaced by a link to
// an outside folder while the copy runs is refused, and nothing of the outside is installed.
TEST(InstallFull, ASourceFolderSwappedForALinkDuringTheCopyIsRefused) {
    TreeBuilder source;
    source.file("A/first.wav", "same").file("Samples/Group 0/s_0_0.wav", "inside");
    TreeBuilder outside;
    outside.file("s_0_0.wav", "OUTSDE");
    TreeBuilder destination;
    destination.file("Lib/A/first.wav", "same");
    Install install;
    install.options.merge = true;
    install.recorder.also = [&](const Progress& record) {
        if (record.file != "A/first.wav") return;  // the scan record, before Samples is reached
        ASSERT_EQ(::rename((source / "Samples/Group 0").c_str(), (source / "moved").c_str()), 0);
        source.link("Samples/Group 0", outside.root());
    };
    EXPECT_EQ(outcome(install.run(source.root(), destination.root())),
              "Link não permitido na origem: " + (source / "Samples/Group 0"));
    EXPECT_FALSE(std::filesystem::exists(destination / "Lib/Samples/Group 0/s_0_0.wav"));
}

// Release 1 and release 2 of a library, which renames a sample and an instrument by letter case
// only; the sample keeps its bytes, the instruments play it under the new name.
struct Releases {
    TreeBuilder first, second;
    Releases() {
        first.file("Instruments/Kit.nki", instrument_playing("Arco.wav"))
            .file("Instruments/Solo.nki", instrument_playing("Arco.wav"))
            .file("Samples/Arco.wav", "RIFF-arco");
        second.file("Instruments/Kit.nki", instrument_playing("arco.wav"))
            .file("Instruments/solo.nki", instrument_playing("arco.wav"))
            .file("Samples/arco.wav", "RIFF-arco");
    }
};

// Updated in place from a copy of release 2, the library ends with release 2's names: on a
// case-sensitive volume the earlier spellings would stand beside the new ones (two samples of
// one name, which no instrument can resolve), on a case-insensitive one (exFAT) they would stay
// in place of the new ones. A replaced instrument is saved when backups are asked for.
TEST(InstallFull, AnUpdateTakesTheNewSpellingOfNamesRenamedByCase) {
    private_root::run([] {
        struct Case {
            std::string volume;
            bool backup;
            bool both_left;  // an earlier update left both spellings (a case-sensitive volume)
        };
        std::vector<Case> cases = {{"/Users/Shared", false, false},
                                   {"/Users/Shared", true, false},
                                   {"/Users/Shared", true, true}};
        auto exfat = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (exfat) {
            cases.push_back({"/Volumes/EXFAT", false, false});
            cases.push_back({"/Volumes/EXFAT", true, false});
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.volume + (c.backup ? " with backups" : "") +
                         (c.both_left ? " both spellings left" : ""));
            const std::string destination = c.volume + "/Case" + std::to_string(i);
            ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
            Releases releases;
            Install first;
            const std::string library = MUST(first.run(releases.first.root(), destination));
            if (c.both_left) {
                write_file(library + "/Samples/arco.wav", "RIFF-arco");
                write_file(library + "/Instruments/solo.nki",
                           read_file(library + "/Instruments/Solo.nki"));
            }
            TempDir saved;
            const std::string backup = saved / "nki";
            Install update;
            update.options.merge = true;
            update.options.owned = {"Instruments/Kit.nki", "Instruments/Solo.nki",
                                    "Samples/Arco.wav"};
            if (c.backup) update.options.backup = backup;
            MUST(update.run(releases.second.root(), destination));

            EXPECT_EQ(list_folder(library + "/Samples"), std::vector<std::string>{"arco.wav"});
            EXPECT_EQ(list_folder(library + "/Instruments"),
                      (std::vector<std::string>{"Kit.nki", "solo.nki"}));
            EXPECT_EQ(read_file(library + "/Samples/arco.wav"), "RIFF-arco");
            for (const char* instrument : {"Kit.nki", "solo.nki"})
                EXPECT_EQ(sample_of(read_file(library + "/Instruments/" + instrument)),
                          "../Samples/arco.wav")
                    << instrument;
            EXPECT_EQ(temporaries(library), std::vector<std::string>{});
            if (!c.backup) {
                EXPECT_FALSE(std::filesystem::exists(backup));
                continue;
            }
            // Release 1's instrument, as it was installed, under the spelling it stood under.
            const std::string old_solo =
                backup + (c.both_left ? "/Instruments/Solo.nki" : "/Instruments/solo.nki");
            EXPECT_EQ(sample_of(read_file(old_solo)), "../Samples/Arco.wav");
        }

        // A copy from a case-sensitive volume may hold two spellings of one name itself: both
        // are files of the installation, neither is taken for an earlier one of the other.
        TreeBuilder both;
        both.file("Samples/A.wav", "upper").file("Samples/a.wav", "lower");
        ASSERT_EQ(::mkdir("/Users/Shared/Both", 0755), 0);
        for (int run = 0; run < 2; ++run) {
            Install install;
            install.options.merge = true;
            const std::string library = MUST(install.run(both.root(), "/Users/Shared/Both"));
            EXPECT_EQ(read_file(library + "/Samples/A.wav"), "upper");
            EXPECT_EQ(read_file(library + "/Samples/a.wav"), "lower");
        }
    });
}

// A name that the destination volume refuses (exFAT takes none of : ? * " < | \) is found
// before any byte is copied: the failure names the path and the volume, a library folder made
// for the installation goes again, and an existing one is left as it was. A volume that takes
// the name installs it.
TEST(InstallFull, ANameTheVolumeRefusesIsNamedBeforeAnythingIsCopied) {
    private_root::run([] {
        TreeBuilder source;
        source.file("Docs/readme.txt", "read me")
            .file("Samples/Sertão.wav", "accented")
            .file("Samples/Zz/take:1.wav", "take")
            .file("Samples/Zz/take?2.wav", "take");
        Install accepting;
        const std::string installed = MUST(accepting.run(source.root(), "/Users/Shared"));
        EXPECT_EQ(read_file(installed + "/Samples/Zz/take:1.wav"), "take");

        auto volume = private_root::LoopVolume::mount("exfat", "/Volumes/EXFAT");
        if (!volume) return;
        const std::string refused =
            "O disco de destino /Volumes/EXFAT não aceita o nome de "
            "arquivo “Samples/Zz/take:1.wav”.";
        Install fresh;
        fresh.options.keep = true;  // as the application asks: nothing was copied all the same
        EXPECT_EQ(outcome(fresh.run(source.root(), "/Volumes/EXFAT")), refused);
        EXPECT_EQ(list_folder("/Volumes/EXFAT"), std::vector<std::string>{});

        std::filesystem::create_directories("/Volumes/EXFAT/Lib/Docs");
        write_file("/Volumes/EXFAT/Lib/Docs/readme.txt", "older");
        Install merge;
        merge.options.merge = true;
        EXPECT_EQ(outcome(merge.run(source.root(), "/Volumes/EXFAT")), refused);
        EXPECT_EQ(list_folder("/Volumes/EXFAT/Lib"), std::vector<std::string>{"Docs"});
        EXPECT_EQ(read_file("/Volumes/EXFAT/Lib/Docs/readme.txt"), "older");
    });
}

TEST(InstallFull, PauseHoldsTheCopyAndCancelStopsIt) {
    ChangingSource source;
    TreeBuilder destination;
    destination.file("Lib/b.txt", "same");
    Install install;
    install.options.merge = true;
    std::promise<void> paused;
    install.recorder.also = [&](const Progress& record) {
        if (record.file != "b.txt") return;
        install.control->pause();
        paused.set_value();
    };
    auto running = std::async(std::launch::async,
                              [&] { return install.run(source.root(), destination.root()); });
    paused.get_future().wait();
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // Finished copies may still wait for their flush, but nothing past the pause is in place.
    EXPECT_FALSE(std::filesystem::exists(destination / "Lib/c.big"));
    install.control->resume();
    MUST(running.get());
    EXPECT_EQ(read_file(destination / "Lib/c.big"), read_file(source / "c.big"));

    // Cancelled while indexing a fresh installation: the new folder goes.
    Source library;
    TempDir fresh;
    Install cancelled;
    cancelled.recorder.also = [&](const Progress& record) {
        if (record.phase == "index") cancelled.control->cancel();
    };
    EXPECT_EQ(outcome(cancelled.run(library.root(), fresh.path())), "Installation cancelled");
    EXPECT_EQ(list_folder(fresh.path()), std::vector<std::string>{});
}

TEST(InstallFull, ClonesWhereTheVolumeCan) {
    private_root::run([] {
        if (!private_root::mount_cloning_volume("/Volumes/Clones")) return;
        ::mkdir("/Volumes/Clones/Backup", 0755);
        ::mkdir("/Volumes/Clones/Libraries", 0755);
        write_file("/Volumes/Clones/Backup/a.wav", std::string(200000, 'a'));
        write_file("/Volumes/Clones/Backup/b.wav", "b");
        ASSERT_EQ(::chmod("/Volumes/Clones/Backup/a.wav", 0600), 0);
        Install install;
        const std::string library =
            MUST(install.run("/Volumes/Clones/Backup", "/Volumes/Clones/Libraries"));
        EXPECT_EQ(read_file(library + "/a.wav"), std::string(200000, 'a'));
        EXPECT_EQ(read_file(library + "/b.wav"), "b");
        // A new file is cloned unnamed and linked under its name: no temporary is left, and the
        // clone has the mode of a new file, not the source's.
        EXPECT_EQ(temporaries(library), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::stat((library + "/a.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, vantoria_core::files::new_file_mode());
        // A clone reports when the last byte is in place.
        const auto& records = install.recorder.records;
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().phase, "copy");
        EXPECT_EQ(records.back().file, "b.wav");
        EXPECT_EQ(records.back().bytes, 200001u);
        EXPECT_DOUBLE_EQ(records.back().percent, 90);
        EXPECT_GT(records.back().speed, 0);
        expect_well_ordered(records, 200001);

        // An update replaces a file that differs with a clone moved over it, and adds a new one.
        write_file("/Volumes/Clones/Backup/b.wav", "b, newer");
        write_file("/Volumes/Clones/Backup/c.wav", "c");
        Install update;
        update.options.merge = true;
        MUST(update.run("/Volumes/Clones/Backup", "/Volumes/Clones/Libraries"));
        EXPECT_EQ(read_file(library + "/b.wav"), "b, newer");
        EXPECT_EQ(read_file(library + "/c.wav"), "c");
        EXPECT_EQ(temporaries(library), std::vector<std::string>{});
        ::umount("/Volumes/Clones");
    });
}

// Between volumes the kernel may refuse to copy by itself; the copy then reads and writes, and
// every byte arrives either way.
TEST(InstallFull, CopiesBetweenVolumes) {
    private_root::run([] {
        const std::string large = vantoria_test::formats::random_bytes(3 << 20, 5);
        struct Case {
            const char* source;
            const char* destination;
        };
        std::vector<Case> cases = {{"/Users/Shared/Backup", "/Library"},
                                   {"/Library/Backup", "/Library"}};
        if (private_root::mount_cloning_volume("/Volumes/Clones"))
            cases.push_back({"/Volumes/Clones/Backup", "/Library"});
        for (const auto& c : cases) {
            SCOPED_TRACE(c.source);
            ::mkdir(c.source, 0755);
            write_file(std::string(c.source) + "/a.wav", large);
            write_file(std::string(c.source) + "/b.wav", "b");
            Install install;
            const std::string library =
                MUST(install.run(c.source, c.destination, std::string("Lib") + c.source[1]));
            EXPECT_EQ(read_file(library + "/a.wav"), large);
            EXPECT_EQ(read_file(library + "/b.wav"), "b");
            EXPECT_EQ(temporaries(library), std::vector<std::string>{});
        }
        ::umount("/Volumes/Clones");
    });
}

// A failure of the system names the file or folder it concerns.
TEST(InstallFull, SystemFailuresAsAnOrdinaryUser) {
    private_root::run([] {
        ::mkdir("/Users/Shared/Backup", 0755);
        write_file("/Users/Shared/Backup/a.wav", "a");
        write_file("/Users/Shared/Backup/z.wav", "z");
        ::chmod("/Users/Shared/Backup/z.wav", 0600);
        ::mkdir("/Library/Closed", 0755);
        auto user = private_root::make_user("/Users/vt");
        private_root::run_as(user, [] {
            const std::string denied = os_error_text(EACCES);
            Install closed;
            EXPECT_EQ(outcome(closed.run("/Users/Shared/Backup", "/Library/Closed")),
                      denied + " (/Library/Closed/Lib)");
            // An unreadable source file fails when its turn comes, naming it; the new folder goes.
            Install unreadable;
            EXPECT_EQ(outcome(unreadable.run("/Users/Shared/Backup", "/Users/vt")),
                      denied + " (/Users/Shared/Backup/z.wav)");
            EXPECT_EQ(list_folder("/Users/vt"), std::vector<std::string>{});
        });
    });
}

TEST(InstallFull, AFullOrReadOnlyVolumeIsNamedInTheFailure) {
    private_root::run([] {
        ::mkdir("/Users/Shared/Big", 0755);
        write_file("/Users/Shared/Big/a.wav", "a");
        write_file("/Users/Shared/Big/big.wav", std::string(1 << 20, 'x'));
        for (const char* volume : {"/Volumes/Full", "/Volumes/Locked"})
            ASSERT_EQ(::mkdir(volume, 0755), 0) << volume;
        ASSERT_EQ(::mount("tmpfs", "/Volumes/Full", "tmpfs", 0, "size=256k"), 0);
        ASSERT_EQ(::mount("tmpfs", "/Volumes/Locked", "tmpfs", MS_RDONLY, nullptr), 0);
        Install full;
        EXPECT_EQ(outcome(full.run("/Users/Shared/Big", "/Volumes/Full")),
                  os_error_text(ENOSPC) + " (/Volumes/Full/Lib/big.wav)");
        Install locked;
        EXPECT_EQ(outcome(locked.run("/Users/Shared/Big", "/Volumes/Locked")),
                  os_error_text(EROFS) + " (/Volumes/Locked/Lib)");
        ::umount("/Volumes/Full");
        ::umount("/Volumes/Locked");
    });
}

}  // namespace
