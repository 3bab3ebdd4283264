// Manifest entries: the path rules, release groups, selection and snapshots, and the open of
// partial files.
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/src/central/download.hpp"
#include "desktop/src/central/entries.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace vantoria_desktop::central;
using vantoria_core::json::Json;

// Tests the rules for manifest entries by calling the helpers with hand-made JSON and, where the
// disk matters, real files in a temporary directory. The early tests take the helpers singly: the
// path checks, the group of a path, whether a file is to be fetched, and the snapshot that an
// update leaves. Another opens cache files and inspects the descriptor it gets back. The last runs
// select_files over whole lists, where entries can clash with each other. Refusals are compared by
// exact message, so rewording one in the tested code fails here.
TEST(Entries, RelativeFileRules) {
    struct Case {
        const char* path;
        const char* error;  // nullptr: accepted
    };
    // The reserved-name rule looks at every component, ignores case and drops the extension:
    // "Lpt5.txt/a" fails on its first component. The whole stem must match, so "COM10" and
    // "CONX.ncw" pass. "a./CON" breaks two rules and reports the trailing dot of the earlier
    // component.
    const Case cases[] = {
        {"samples/Piano C4.ncw", nullptr},
        {"instruments/Über.nki", nullptr},
        {"a\tb", nullptr},
        {"samples/COM10", nullptr},
        {"samples/CONX.ncw", nullptr},
        {"samples/.CON", nullptr},
        {"", "Caminho inválido no manifesto"},
        {"/a", "Caminho inválido no manifesto"},
        {"a//b", "Caminho inválido no manifesto"},
        {"a/", "Caminho inválido no manifesto"},
        {"./a", "Caminho inválido no manifesto"},
        {"a/../b", "Caminho inválido no manifesto"},
        {"a\\b", "Caminho inválido no manifesto"},
        {"a:b", "Caminho inválido no manifesto"},
        {"a?", "Caminho inválido no manifesto"},
        {"a/b.", "Caminho inválido no manifesto"},
        {"a/b ", "Caminho inválido no manifesto"},
        {"a./CON", "Caminho inválido no manifesto"},
        {"samples/CON.ncw", "Nome reservado no manifesto"},
        {"samples/com9", "Nome reservado no manifesto"},
        {"Lpt5.txt/a", "Nome reservado no manifesto"},
        {"nul", "Nome reservado no manifesto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = relative_file(c.path);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text(), c.error);
        } else {
            EXPECT_EQ(MUST(result), c.path);
        }
    }
    // The explicit length keeps the embedded NUL; as a C string in the table above, this path
    // would end at it and test plain "a".
    EXPECT_FALSE(relative_file(std::string("a\0b", 3)));
}

TEST(Entries, ReleaseGroups) {
    EXPECT_EQ(release_group("SAMPLES/x"), "samples");
    EXPECT_EQ(release_group("Samples"), "samples");
    // The whole first component decides, not a prefix: "samplesx" and "sample" both fall to the
    // default group, as does an empty path.
    EXPECT_EQ(release_group("samplesx/y"), "instruments");
    EXPECT_EQ(release_group("sample/y"), "instruments");
    EXPECT_EQ(release_group(""), "instruments");
}

TEST(Entries, SelectionFollowsTheInstalledRelease) {
    vantoria_test::TempDir temp;
    ::mkdir((temp / "samples").c_str(), 0700);
    // Three bytes, as the entry's size says, so disk, entry and installed record agree at the
    // start. The later cases each upset one of these or change the group.
    vantoria_test::write_file(temp / "samples/x.ncw", "abc");
    Json entry = {{"path", "samples/x.ncw"}, {"size", 3}, {"source_sha256", "s1"}};
    Json installed = {{"files", {entry}}};
    std::optional<std::string> samples = "samples";
    // Without a group even an unchanged, present file is selected; with one, the next line leaves
    // the same file out.
    EXPECT_TRUE(release_file_selected(entry, installed, std::nullopt, temp.path()));
    EXPECT_FALSE(release_file_selected(entry, installed, samples, temp.path()));
    EXPECT_FALSE(release_file_selected(entry, installed, std::string("instruments"), temp.path()));
    EXPECT_TRUE(release_file_selected(entry, Json::object(), samples, temp.path()));
    Json resized = entry;
    resized["size"] = 4;
    EXPECT_TRUE(release_file_selected(resized, installed, samples, temp.path()));
    Json changed = entry;
    changed["source_sha256"] = "s2";
    EXPECT_TRUE(release_file_selected(changed, installed, std::string("all"), temp.path()));
    ::unlink((temp / "samples/x.ncw").c_str());
    // The installed record still matches, but the file has just been deleted, so the record alone
    // does not spare a fetch.
    EXPECT_TRUE(release_file_selected(entry, installed, samples, temp.path()));
    Json missing_file = {{"path", "samples/gone.ncw"}};
    // This file is neither recorded nor on disk, yet the group excludes it: a missing file does
    // not override the group.
    EXPECT_FALSE(
        release_file_selected(missing_file, installed, std::string("instruments"), temp.path()));
}

TEST(Entries, SnapshotOfASamplesUpdate) {
    Json installed = Json::parse(R"({"files":[{"path":"instruments/a.nki","v":1},
        {"path":"samples/x.ncw","v":1}],"releases":{"instruments":"I3","samples":"S5","x":1}})");
    Json manifest = Json::parse(R"({"files":[{"path":"instruments/a.nki","v":2},
        {"path":"samples/x.ncw","v":2},{"path":"samples/y.ncw","v":2}],
        "releases":{"instruments":"I4","samples":"S6"}})");
    // Entries and release of the chosen group come from the manifest, including the new y.ncw; the
    // instruments entry stays at v 1 with release I3, although the manifest has v 2 and I4. The
    // unknown release key "x" is carried over.
    Json snapshot = release_snapshot(installed, manifest, "/lib", std::string("samples"));
    EXPECT_EQ(snapshot, Json::parse(R"({"files":[{"path":"instruments/a.nki","v":1},
        {"path":"samples/x.ncw","v":2},{"path":"samples/y.ncw","v":2}],
        "releases":{"instruments":"I3","samples":"S6","x":1},"target":"/lib"})"));
    Json full = release_snapshot(nullptr, manifest, "/lib", std::nullopt);
    EXPECT_EQ(full["files"], manifest["files"]);
    EXPECT_EQ(full["releases"], manifest["releases"]);
}

TEST(Entries, CacheFileRefusesLinksAndSharedFiles) {
    vantoria_test::TempDir temp;
    ::umask(022);
    auto created = MUST(cache_file(temp / "new.partial", true));
    struct stat info;
    ASSERT_EQ(::fstat(created.get(), &info), 0);
    // The umask of 022 would turn a file created with 0666 into 0644, so 0600 shows that the open
    // itself asks for the narrow mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);

    vantoria_test::write_file(temp / "real", "x");
    ::symlink((temp / "real").c_str(), (temp / "link").c_str());
    // The target is a regular file with a single link at this point, so the symbolic link itself
    // is the reason for the refusal.
    auto link = cache_file(temp / "link", false);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), vantoria_core::os_error_text(ELOOP));

    ::link((temp / "real").c_str(), (temp / "hard").c_str());
    // The hard link made above raises the link count of "real" to 2, so even its original name is
    // refused now.
    auto shared = cache_file(temp / "real", false);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().text(), "Arquivo de cache compartilhado");

    ::mkdir((temp / "folder").c_str(), 0700);
    auto folder = cache_file(temp / "folder", false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().text(), "Arquivo de cache não regular");
}

// The entry list as a whole: paths compared after case folding (no normalization), a file entry of
// any JSON type refused with a message, also when an interrupted update is resumed.
TEST(Entries, SelectionChecksTheWholeList) {
    const std::string target = "/nonexistent/Cordas";
    auto entry = [](const char* path) { return Json{{"path", path}, {"size", uint64_t{1}}}; };
    Json installed = {{"target", target}, {"releases", {{"instruments", "I"}, {"samples", "S"}}}};
    // Describes an update of the samples that was interrupted for the same target; the rows with
    // group "samples" resume it.
    Json previous = {{"scope", "samples"},
                     {"target", target},
                     {"files", {{{"path", "Samples/a.ncw"}, {"sha256", "x"}}}}};
    struct Case {
        const char* name;
        Json files;
        std::optional<std::string> group;
        const char* error;  // nullptr: accepted
    };
    // Full case folding turns "ß" into "ss" and "İ" into "i" plus U+0307, so those pairs collide.
    // It does not compose characters, so "é" and "e" plus U+0301 remain two names.
    const Case cases[] = {
        // Names that the sample resolution folds alike, which a volume may take for one too.
        {"ß and SS",
         {entry("Samples/Straße.ncw"), entry("Samples/STRASSE.ncw")},
         {},
         "Nomes duplicados no manifesto"},
        {"final and medial sigma",
         {entry("Samples/οδος.ncw"), entry("Samples/οδοσ.ncw")},
         {},
         "Nomes duplicados no manifesto"},
        {"decomposed and composed",
         {entry("Samples/é.ncw"), entry("Samples/e\xCC\x81.ncw")},
         {},
         nullptr},
        {"ASCII case",
         {entry("Samples/A.wav"), entry("samples/a.wav")},
         {},
         "Nomes duplicados no manifesto"},
        {"capital sigma",
         {entry("Samples/Σ.ncw"), entry("Samples/σ.ncw")},
         {},
         "Nomes duplicados no manifesto"},
        {"dotted capital I",
         {entry("Samples/İ.ncw"), entry("Samples/i\xCC\x87.ncw")},
         {},
         "Nomes duplicados no manifesto"},
        {"number entry", {entry("Samples/a.ncw"), 5}, {}, "Nome inválido"},
        {"number entry, resumed update", {5, entry("Samples/a.ncw")}, "samples", "Nome inválido"},
        {"array entry, resumed update",
         {Json::array({1}), entry("Samples/a.ncw")},
         "samples",
         "Nome inválido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto selection = select_files(c.files, installed, previous, c.group, target);
        if (c.error) {
            ASSERT_FALSE(selection);
            EXPECT_EQ(selection.error().text(), c.error);
        } else {
            ASSERT_TRUE(selection) << selection.error().text();
            EXPECT_EQ(selection->total, 2u);
        }
    }
}

}  // namespace
