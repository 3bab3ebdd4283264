/*
 * Runs the indexing step of a transfer on small library folders and checks what it leaves on disk,
 * what it reports and how it fails. Each test builds a fresh library, passes a list of paths
 * relative to its root, and then compares caches, instruments and saved copies with known bytes.
 * The listed archives are handled first and the instruments after them, and a recorder collects
 * the progress records on the way. Tests that need to act in the middle of a run do so from the
 * recorder's hook.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/src/archive/file.hpp"
#include "core/src/nkc/nkc.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace transfer_fixtures;
using vantoria_core::os_error_text;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::InstallOptions;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::write_file;
namespace transfer = vantoria_desktop::transfer;

// The expected bytes come from the core builders, run on the archive in memory with a checkpoint
// that lets them go on. The tests thus check which builder is used and where its result goes, not
// the cache format itself.
std::string cache_of(const std::string& archive, bool tree) {
    vantoria_core::archive::MemoryFile file(archive);
    auto go_on = [] { return vantoria_core::Result<void>{}; };
    return MUST(tree ? vantoria_core::nkc::build_nkr(file, go_on)
                     : vantoria_core::nkc::build(file, go_on));
}

// lstat looks at the name itself, so a link would give its own inode and not its target's. Tests
// compare inodes before and after a run to see whether a file was replaced, which equal contents
// could not show.
ino_t inode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A library folder as a download leaves it: samples, archives and instruments in and out of
// the Instruments folder, all playing Samples/kick.wav.
struct Library : TreeBuilder {
    // All four instruments below hold these same bytes, so comparing a file with kit tells whether
    // it was left alone.
    const std::string kit = instrument_playing("kick.wav");
    Library() {
        file("Samples/kick.wav", "RIFF");
        file("Samples/Drums.NKX", monolith());
        file("Samples/Extra.nkr", resources());
        file("Instruments/Keys/a.nki", kit);
        file("Instruments/b.nki", kit);
        file("Samples/c.nki", kit);
        file("d.nki", kit);
    }
    // Call this before indexing when the original total is wanted, as rewriting an instrument may
    // change its size.
    std::uint64_t size_of(const std::vector<std::string>& paths) const {
        std::uint64_t total = 0;
        for (const auto& path : paths)
            total += read_file(*this / path).size();
        return total;
    }
};

// The default control is made anew at each call, so no cancel or pause carries over from one run
// to the next. Without a recorder, no progress callback is passed.
vantoria_core::Result<void> index(const Library& library, const std::vector<std::string>& paths,
                                  const InstallOptions& options = {}, Recorder* recorder = nullptr,
                                  std::shared_ptr<Control> control = std::make_shared<Control>()) {
    return transfer::index_download(library.root(), paths, std::move(control), options,
                                    recorder ? recorder->callback() : nullptr);
}

TEST(IndexDownload, BuildsCachesAndRewritesTheListedInstruments) {
    Library library;
    // A cache that does not match its archive must be replaced, not kept because it exists.
    library.file("Samples/Extra.nkc", "stale");
    TempDir backup;
    // Archives and instruments are mixed on purpose: the records expected below put both archives
    // first, each group in its listed order.
    const std::vector<std::string> listed = {"Instruments/Keys/a.nki", "Samples/Drums.NKX",
                                             "Samples/c.nki",          "Instruments/b.nki",
                                             "Samples/Extra.nkr",      "d.nki"};
    const std::uint64_t total = library.size_of(listed);
    Recorder recorder;
    MUST(index(library, listed, {backup.path(), "Vantoria Keys", false, false, {}}, &recorder));

    // The extension is matched without regard to case: Drums.NKX gets Drums.nkc beside it. An .nkr
    // archive takes the other builder.
    EXPECT_EQ(read_file(library / "Samples/Drums.nkc"), cache_of(monolith(), false));
    EXPECT_EQ(read_file(library / "Samples/Extra.nkc"), cache_of(resources(), true));
    // The sample path is relative to the instrument's own folder: Keys/a.nki lies two folders
    // below the root and climbs twice, b.nki climbs once.
    const std::pair<const char*, const char*> rewritten[] = {
        {"Instruments/Keys/a.nki", "../../Samples/kick.wav"},
        {"Instruments/b.nki", "../Samples/kick.wav"}};
    for (auto [path, sample] : rewritten) {
        SCOPED_TRACE(path);
        const std::string bytes = read_file(library / path);
        EXPECT_EQ(sample_of(bytes), sample);
        EXPECT_EQ(bank_of(bytes), "Vantoria Keys");
        EXPECT_EQ(read_file(backup / path), library.kit) << "saved before the rewrite";
    }
    // Instruments outside the Instruments folder are neither rewritten nor saved.
    EXPECT_EQ(read_file(library / "Samples/c.nki"), library.kit);
    EXPECT_EQ(read_file(library / "d.nki"), library.kit);
    // Saved copies keep their path below the library root, so a single top folder appears here.
    EXPECT_EQ(list_folder(backup.path()), std::vector<std::string>{"Instruments"});
    EXPECT_EQ(temporaries(library.root()), std::vector<std::string>{});

    struct Expected {
        std::string file;
        double percent;
    };
    // Archives are reported at 90. The instruments share the 9 points above that, each reported
    // before its own work: the first of two at 90 + 9 * 0 / 2 = 90, the second at 90 + 9 * 1 / 2 =
    // 94.5. The two instruments outside the Instruments folder get no record.
    const std::vector<Expected> expected = {{"Samples/Drums.NKX", 90},
                                            {"Samples/Extra.nkr", 90},
                                            {"Instruments/Keys/a.nki", 90},
                                            {"Instruments/b.nki", 94.5}};
    ASSERT_EQ(recorder.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& record = recorder.records[i];
        EXPECT_EQ(record.file, expected[i].file);
        EXPECT_EQ(record.phase, "index");
        EXPECT_DOUBLE_EQ(record.percent, expected[i].percent);
        // Bytes equal the total from the first record on, and that total covers all six listed
        // files, including the two that are not rewritten.
        EXPECT_EQ(record.bytes, total);
        EXPECT_EQ(record.total, total);
        EXPECT_EQ(record.speed, 0);
    }
}

TEST(IndexDownload, ASecondRunKeepsCurrentCachesAndTheFirstSavedCopies) {
    Library library;
    TempDir backup;
    const std::vector<std::string> listed = {"Samples/Drums.NKX", "Instruments/b.nki"};
    MUST(index(library, listed, {backup.path(), std::nullopt, false, false, {}}));
    const ino_t cache = inode(library / "Samples/Drums.nkc");
    const ino_t instrument = inode(library / "Instruments/b.nki");

    MUST(index(library, listed, {backup.path(), std::nullopt, false, false, {}}));
    EXPECT_EQ(inode(library / "Samples/Drums.nkc"), cache) << "an up-to-date cache is not written";
    EXPECT_NE(inode(library / "Instruments/b.nki"), instrument) << "instruments always are";
    // The second run starts from an instrument that is already rewritten. Saving it again would
    // overwrite the only copy of the original bytes.
    EXPECT_EQ(read_file(backup / "Instruments/b.nki"), library.kit);
    EXPECT_EQ(bank_of(read_file(library / "Instruments/b.nki")), "Factory");
}

// The instruments share one walk of the library, yet each sees the files a walk of its own
// would see: a copy saved into a backup folder inside the library is one of them.
TEST(IndexDownload, LaterInstrumentsSeeBackupCopiesSavedInsideTheLibrary) {
    for (bool backup_inside : {false, true}) {
        SCOPED_TRACE(backup_inside);
        Library library;
        // z.nki plays a file named a.nki, so the instrument indexed just before it doubles as its
        // sample. Once that one is saved inside the library, two files bear the name and it can no
        // longer be resolved.
        library.file("Instruments/z.nki", instrument_playing("a.nki"));
        TempDir outside;
        const std::string backup = backup_inside ? library / "Backup" : outside.path();
        // The order matters: Keys/a.nki has to be saved before z.nki is resolved.
        auto indexed =
            index(library, {"Instruments/b.nki", "Instruments/Keys/a.nki", "Instruments/z.nki"},
                  {backup, std::nullopt, false, false, {}});
        if (!backup_inside) {
            EXPECT_EQ(outcome(indexed), "ok");
            EXPECT_EQ(sample_of(read_file(library / "Instruments/z.nki")), "Keys/a.nki");
            continue;
        }
        // The ambiguity names the sample and the instrument that plays it.
        ASSERT_FALSE(indexed);
        EXPECT_TRUE(indexed.error().is(vantoria_core::Error::Kind::ambiguous));
        EXPECT_EQ(indexed.error().subject(), "a.nki");
        EXPECT_EQ(indexed.error().path(), library / "Instruments/z.nki");
    }
}

TEST(IndexDownload, WithoutArchivesOrInstrumentsDoesNothing) {
    Library library;
    Recorder recorder;
    // Neither path calls for work: one is a sample, the other an instrument outside the
    // Instruments folder. The archives in Samples are not listed, so they get no cache either.
    MUST(index(library, {"Samples/kick.wav", "Samples/c.nki"}, {}, &recorder));
    EXPECT_TRUE(recorder.records.empty());
    EXPECT_EQ(list_folder(library / "Samples"),
              (std::vector<std::string>{"Drums.NKX", "Extra.nkr", "c.nki", "kick.wav"}));
}

TEST(IndexDownload, Failures) {
    const std::string not_regular = "Arquivo especial ou link não permitido";
    struct Case {
        const char* name;
        std::function<void(Library&)> prepare;
        std::vector<std::string> listed;
        std::string expected;
    };
    // An empty expected text accepts any error. A name of 300 letters is over the 255 bytes that
    // Linux file systems commonly allow, so the system itself refuses that folder.
    const Case cases[] = {
        {"a path without a final name", nullptr, {"Samples/.."}, "Destino inválido"},
        {"a missing file",
         nullptr,
         {"Samples/gone.nkx"},
         os_error_text(ENOENT) + " (Samples/gone.nkx)"},
        {"a listed link",
         [](Library& l) { l.link("Samples/link.nkx", "Drums.NKX"); },
         {"Samples/link.nkx"},
         not_regular},
        {"a folder of too long a name",
         nullptr,
         {std::string(300, 'f') + "/a.nki"},
         os_error_text(ENAMETOOLONG) + " (" + std::string(300, 'f') + ")"},
        {"a folder reached through a link",
         [](Library& l) { l.link("Linked", "Samples"); },
         {"Linked/Drums.NKX"},
         "Escolha uma pasta real, sem links ou redirecionamentos."},
        {"a cache file that is a link",
         [](Library& l) { l.file("elsewhere", "x").link("Samples/Drums.nkc", "../elsewhere"); },
         {"Samples/Drums.NKX"},
         not_regular},
        {"an archive that is not one",
         [](Library& l) { l.file("Samples/Bad.nkx", "not an archive at all, not at all"); },
         {"Samples/Bad.nkx"},
         ""},
        {"an unresolved sample",
         [](Library& l) { l.file("Instruments/lost.nki", instrument_playing("nowhere.wav")); },
         {"Instruments/b.nki", "Instruments/lost.nki"},
         "Sample não resolvido: nowhere.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        if (c.prepare) c.prepare(library);
        // Read after the case's preparation, so that a later difference comes from the indexing
        // alone.
        const std::string before = read_file(library / "Instruments/b.nki");
        std::string error = outcome(index(library, c.listed));
        // A named file reads from the library's root.
        const std::string root = std::string(library.root()) + "/";
        // The library's temporary name differs on each run, so its root is cut from the message:
        // "(<root>/Samples/gone.nkx)" becomes "(Samples/gone.nkx)".
        for (size_t at; (at = error.find(root)) != std::string::npos;)
            error.erase(at, root.size());
        if (c.expected.empty())
            EXPECT_NE(error, "ok");
        else
            EXPECT_EQ(error, c.expected);
        EXPECT_EQ(temporaries(library.root()), std::vector<std::string>{});
        // Only the unresolved sample lists two files. b.nki comes first and stays rewritten, while
        // the instrument that failed keeps its bytes: a failure does not undo earlier files.
        if (c.listed.size() > 1) {
            EXPECT_NE(read_file(library / "Instruments/b.nki"), before) << "finished files stay";
            EXPECT_EQ(read_file(library / "Instruments/lost.nki"),
                      instrument_playing("nowhere.wav"));
        }
    }
    Library library;
    // A missing library fails at its root, before the listed path matters; the message is compared
    // with its full path here.
    EXPECT_EQ(outcome(transfer::index_download(library / "missing", {"a"},
                                               std::make_shared<Control>(), {}, nullptr)),
              os_error_text(ENOENT) + " (" + (library / "missing") + ")");
}

// In a library the user may read but not change, the failure names the file it could not write
// (the archive's cache file beside it), not the archive that was read.
TEST(IndexDownload, AFileThatCannotBeWrittenIsNamed) {
    // Permission bits do not hold root back, so the library is made as root and indexed as an
    // ordinary user, who may enter Samples but not create a file in it.
    vantoria_test::private_root::run([] {
        ::mkdir("/Users/Shared/Lib", 0755);
        ::mkdir("/Users/Shared/Lib/Samples", 0755);
        write_file("/Users/Shared/Lib/Samples/Drums.nkx", monolith());
        auto user = vantoria_test::private_root::make_user("/Users/vt");
        vantoria_test::private_root::run_as(user, [] {
            EXPECT_EQ(outcome(transfer::index_download("/Users/Shared/Lib", {"Samples/Drums.nkx"},
                                                       std::make_shared<Control>(), {}, nullptr)),
                      os_error_text(EACCES) + " (/Users/Shared/Lib/Samples/Drums.nkc)");
        });
    });
}

TEST(IndexFiles, RefusesInstrumentsAboveTheLimitBeforeReadingThem) {
    Library library;
    Control control;
    // The size given here is 128 MiB plus one byte, while the file on disk is tiny. The refusal
    // therefore rests on the size passed in, and the instrument must be left unchanged.
    EXPECT_EQ(outcome(transfer::index_files(library.root(), {{"Instruments/b.nki", 134217729}},
                                            control, {}, nullptr)),
              "NKI maior que o limite suportado.");
    EXPECT_EQ(read_file(library / "Instruments/b.nki"), library.kit);
    // The recorded size decides; at the limit the instrument is read and rewritten.
    MUST(transfer::index_files(library.root(), {{"Instruments/b.nki", 134217728}}, control, {},
                               nullptr));
    EXPECT_EQ(sample_of(read_file(library / "Instruments/b.nki")), "../Samples/kick.wav");
}

TEST(IndexDownload, StopsAtTheNextCheckpointWhenCancelled) {
    const std::vector<std::string> listed = {"Samples/Drums.NKX", "Instruments/Keys/a.nki",
                                             "Instruments/b.nki"};
    // Stopping at the archive shows that nothing was written yet; stopping at the last instrument
    // shows that the one finished before it is kept.
    for (const std::string stop_at : {"Samples/Drums.NKX", "Instruments/b.nki"}) {
        SCOPED_TRACE(stop_at);
        Library library;
        auto control = std::make_shared<Control>();
        Recorder recorder;
        // The hook runs when a file is reported, which comes before that file is written. A cancel
        // made here must still prevent the write.
        recorder.also = [&](const vantoria_core::pipeline::Progress& record) {
            if (record.file == stop_at) control->cancel();
        };
        EXPECT_EQ(outcome(index(library, listed, {}, &recorder, control)),
                  "Installation cancelled");
        // No record may follow the one that cancelled.
        EXPECT_EQ(recorder.files("index").back(), stop_at);
        EXPECT_EQ(read_file(library / "Instruments/b.nki"), library.kit) << "left as it was";
        if (stop_at == "Instruments/b.nki") {
            EXPECT_EQ(sample_of(read_file(library / "Instruments/Keys/a.nki")),
                      "../../Samples/kick.wav");
        } else {
            EXPECT_EQ(read_file(library / "Instruments/Keys/a.nki"), library.kit);
            // access gives -1 when the file is absent: the cache was not put in place, though its
            // archive had been reported.
            EXPECT_EQ(::access((library / "Samples/Drums.nkc").c_str(), F_OK), -1);
        }
        EXPECT_EQ(temporaries(library.root()), std::vector<std::string>{});
    }
}

}  // namespace
