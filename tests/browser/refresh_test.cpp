/*
 * Runs the browser refresh on real folder trees built under a temporary home and compares folder
 * listings before and after. refresh takes the hints XML, the home path and a check it calls as it
 * goes. It moves komplete.db3 files from the Kontakt folders and the library's cache files from
 * LibrariesCache into a `.vt-browser-backups/<id>` folder beside them. Its result lists the
 * Kontakt versions whose databases moved. A link found up front stops it with nothing moved, and a
 * later failure puts back what had moved. park, tested last, does one such move under an id the
 * caller gives.
 */
#include "desktop/src/browser/refresh.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace {

namespace browser = vantoria_desktop::browser;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::TempDir;
using vantoria_test::write_file;

// Other tests of the suite run processes named like music hosts; these tests are not about
// that check.
vantoria_core::Result<void> idle() {
    // A default-made Result<void> is a success, so refresh goes on at each check.
    return {};
}

// Holds exactly one valid SNPID, A1B, so refresh with these hints also moves caches named after
// KA1B, not just databases.
const std::string hints = "<ProductHints><Product><SNPID>A1B</SNPID></Product></ProductHints>";

// The id counts when it is three letters or digits after trimming, between tags in exact case, and
// when it is the one valid id of the text. Elements that fail the form are passed over: `A1BC`
// followed by `C2D` gives C2D, while two valid ids give none. An opening tag left unclosed does
// not spoil the element after it.
TEST(Refresh, Snpid) {
    struct Case {
        std::string xml;
        std::optional<std::string> expected;
    } cases[] = {
        {hints, "A1B"},
        {"<SNPID> \n\tz9Q  </SNPID>", "z9Q"},
        {"<SNPID>\u00a0A1B\u2003</SNPID>", "A1B"},  // Unicode white space
        {"<SNPID>A1BC</SNPID>", std::nullopt},
        {"<SNPID>A1</SNPID>", std::nullopt},
        {"<SNPID>A-B</SNPID>", std::nullopt},
        {"<snpid>A1B</snpid>", std::nullopt},
        {"<SNPID>A1B</SNPID><SNPID>C2D</SNPID>", std::nullopt},
        {"<SNPID>A1BC</SNPID><SNPID>C2D</SNPID>", "C2D"},
        {"<SNPID><SNPID>C2D</SNPID>", "C2D"},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(browser::snpid(c.xml), c.expected);
    }
}

// A cache name is K, the id, optional digits and `.cache`: in KA1B12.cache the id A1B is followed
// by 12.
TEST(Refresh, CacheFileNames) {
    for (const char* name : {"KA1B.cache", "KA1B12.cache", "KA1B0.cache"})
        EXPECT_TRUE(browser::is_cache_file(name, "A1B")) << name;
    // Case counts in each part of the name, nothing may follow `.cache`, and between the id and
    // the suffix only digits pass, so both X and 1x are refused.
    for (const char* name : {"kA1B.cache", "KA1B.cache.old", "KA1BX.cache", "KA1B1x.cache",
                             "KA1B.Cache", "KA1B", "A1B.cache", "Ka1b.cache"})
        EXPECT_FALSE(browser::is_cache_file(name, "A1B")) << name;
}

// A throwaway home folder. A Kontakt version exists in it once a test puts a file below its
// folder.
struct Home {
    TempDir dir;
    std::string kontakt(int version) const {
        return dir.path() + "/Library/Application Support/Native Instruments/Kontakt " +
               std::to_string(version);
    }
    // Parent folders come first, since a test names deep paths in a home that starts empty.
    void put(const std::string& path, const std::string& content = "data") const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        write_file(path, content);
    }
};

// The one backup folder made inside `folder`, listed.
std::vector<std::string> backed_up(const std::string& folder) {
    // The test cannot know the id refresh chose, so it finds the folder by listing. With two ids
    // the result is the single entry `ids: 2`, which equals no expected list and shows the count
    // in the failure; with none, the early return keeps ids[0] from being read.
    const auto ids = list_folder(folder + "/.vt-browser-backups");
    if (ids.size() != 1) return {"ids: " + std::to_string(ids.size())};
    return list_folder(folder + "/.vt-browser-backups/" + ids[0]);
}

TEST(Refresh, NothingToMove) {
    // The home has no Library folder at all; that is a success with an empty list, not an error.
    Home home;
    EXPECT_TRUE(MUST(browser::refresh(hints, home.dir.path(), idle)).empty());
}

TEST(Refresh, MovesDatabasesAndTheLibrarysCaches) {
    Home home;
    home.put(home.kontakt(7) + "/komplete.db3");
    home.put(home.kontakt(7) + "/komplete.db3-wal");
    // Kontakt 8 gets caches but no database, to tell the two kinds of move apart in the result.
    const std::string caches = home.kontakt(8) + "/LibrariesCache";
    for (const char* name :
         {"KA1B.cache", "KA1B12.cache", "kA1B.cache", "KA1B.cache.old", "KC2D.cache"})
        home.put(caches + "/" + name);

    // Caches move under Kontakt 8 as well, yet the result names 7 alone: it reports moved
    // databases.
    EXPECT_EQ(MUST(browser::refresh(hints, home.dir.path(), idle)), std::vector<uint32_t>{7});
    EXPECT_EQ(backed_up(home.kontakt(7)),
              (std::vector<std::string>{"komplete.db3", "komplete.db3-wal"}));
    // The backup folder stays in the folder the files came from; caches likewise get one of their
    // own inside LibrariesCache.
    EXPECT_EQ(list_folder(home.kontakt(7)), std::vector<std::string>{".vt-browser-backups"});
    EXPECT_EQ(backed_up(caches), (std::vector<std::string>{"KA1B.cache", "KA1B12.cache"}));
    // Expected names stand in byte order: the dot, then capitals, then lower case, which is why
    // kA1B.cache comes last.
    EXPECT_EQ(list_folder(caches),
              (std::vector<std::string>{".vt-browser-backups", "KA1B.cache.old", "KC2D.cache",
                                        "kA1B.cache"}));
}

TEST(Refresh, WithoutOneSnpidOnlyDatabasesMove) {
    Home home;
    home.put(home.kontakt(8) + "/komplete.db3-shm");
    home.put(home.kontakt(8) + "/LibrariesCache/KA1B.cache");
    // The same id given twice still counts as no single id. Refresh then succeeds all the same,
    // leaving the caches where they are and moving the database.
    EXPECT_EQ(MUST(browser::refresh("<SNPID>A1B</SNPID><SNPID>A1B</SNPID>", home.dir.path(), idle)),
              std::vector<uint32_t>{8});
    EXPECT_EQ(list_folder(home.kontakt(8) + "/LibrariesCache"),
              std::vector<std::string>{"KA1B.cache"});
    EXPECT_EQ(backed_up(home.kontakt(8)), std::vector<std::string>{"komplete.db3-shm"});
}

TEST(Refresh, LinksStopItBeforeAnythingMoves) {
    {
        Home home;
        home.put(home.dir.path() + "/elsewhere/komplete.db3");
        home.put(home.kontakt(8) + "/komplete.db3");
        // Here the Kontakt 7 folder itself is the link, while Kontakt 8 holds a plain database
        // that could have moved.
        std::filesystem::create_directory_symlink(home.dir.path() + "/elsewhere", home.kontakt(7));
        EXPECT_EQ(browser::refresh(hints, home.dir.path(), idle).error().text(),
                  "Pasta contém link ou redirecionamento.");
        // The healthy version is untouched too, so the links of all versions are looked for before
        // the first move.
        EXPECT_EQ(list_folder(home.kontakt(8)), std::vector<std::string>{"komplete.db3"});
    }
    {
        Home home;
        home.put(home.kontakt(7) + "/komplete.db3-wal");
        home.put(home.dir.path() + "/real.db3");
        // This time one database file is the link; the -wal file and the cache beside it are
        // plain.
        std::filesystem::create_symlink(home.dir.path() + "/real.db3",
                                        home.kontakt(7) + "/komplete.db3");
        home.put(home.kontakt(7) + "/LibrariesCache/KA1B.cache");
        EXPECT_EQ(browser::refresh(hints, home.dir.path(), idle).error().text(),
                  "Destino contém link ou arquivo especial.");
        // No `.vt-browser-backups` in either listing: the refusal comes before a backup folder is
        // made.
        EXPECT_EQ(list_folder(home.kontakt(7)),
                  (std::vector<std::string>{"LibrariesCache", "komplete.db3", "komplete.db3-wal"}));
        EXPECT_EQ(list_folder(home.kontakt(7) + "/LibrariesCache"),
                  std::vector<std::string>{"KA1B.cache"});
    }
}

TEST(Refresh, AFailedMoveIsUndone) {
    Home home;
    // The cache is the first move and the databases follow, so the cache is already away when the
    // blocked backup folder is met.
    const std::string cache = home.kontakt(7) + "/LibrariesCache/KA1B.cache";
    home.put(cache, "cache");
    home.put(home.kontakt(7) + "/komplete.db3");
    home.put(home.kontakt(7) + "/komplete.db3-wal");
    // The second move needs a backup folder where a plain file stands.
    home.put(home.kontakt(7) + "/.vt-browser-backups", "in the way");
    const auto result = browser::refresh(hints, home.dir.path(), idle);
    ASSERT_FALSE(result);
    EXPECT_EQ(read_file(cache), "cache");  // the first move was taken back
    // Undoing returns the file but leaves its id folder behind, empty.
    EXPECT_TRUE(list_folder(home.kontakt(7) + "/LibrariesCache/.vt-browser-backups/" +
                            list_folder(home.kontakt(7) + "/LibrariesCache/.vt-browser-backups")[0])
                    .empty());
    EXPECT_EQ(list_folder(home.kontakt(7)),
              (std::vector<std::string>{".vt-browser-backups", "LibrariesCache", "komplete.db3",
                                        "komplete.db3-wal"}));
}

TEST(Refresh, MusicHostAppearingMidway) {
    // A check at the start (1), before the first move (2) and inside each move (3, 4); what
    // moved before the refusal is put back.
    const std::string running = "Feche os aplicativos antes de continuar: reaper";
    // With 3, the first two checks pass and the third refuses before a file has moved; with 4, one
    // database file is already in the backup and has to come back.
    for (int fail_at : {1, 2, 3, 4}) {
        SCOPED_TRACE(fail_at);
        Home home;
        home.put(home.kontakt(7) + "/komplete.db3", "db");
        home.put(home.kontakt(7) + "/komplete.db3-wal", "wal");
        int calls = 0;
        // Hides the idle function above and counts its calls, refusing at the chosen one.
        const auto idle = [&]() -> vantoria_core::Result<void> {
            if (++calls == fail_at) return vantoria_core::fail(running);
            return {};
        };
        EXPECT_EQ(browser::refresh(hints, home.dir.path(), idle).error().text(), running);
        // After the refusal the check is not called again, so putting files back does not depend
        // on it.
        EXPECT_EQ(calls, fail_at);
        // The two files have different contents, so a mix-up while restoring would show.
        EXPECT_EQ(read_file(home.kontakt(7) + "/komplete.db3"), "db");
        EXPECT_EQ(read_file(home.kontakt(7) + "/komplete.db3-wal"), "wal");
    }
}

TEST(Refresh, Park) {
    TempDir dir;
    const std::string file = dir / "MST_artwork.png";
    const std::string id = "0b5a9a40-3c1f-4d7e-9a8b-2f6c1d0e9f11";
    write_file(file, "one");
    // The file goes to `.vt-browser-backups/<id>/` beside it, under its own name.
    MUST(browser::park(file, id, idle));
    EXPECT_EQ(read_file(dir / (".vt-browser-backups/" + id + "/MST_artwork.png")), "one");
    EXPECT_FALSE(std::filesystem::exists(file));

    write_file(file, "two");
    // Reusing an id for a name it already holds is refused, and neither the new file nor the
    // earlier backup is changed.
    EXPECT_EQ(browser::park(file, id, idle).error().text(), "Backup já existe.");
    EXPECT_EQ(read_file(file), "two");
    EXPECT_EQ(read_file(dir / (".vt-browser-backups/" + id + "/MST_artwork.png")), "one");

    // A missing source gives the system's text for ENOENT with the path in brackets.
    EXPECT_EQ(browser::park(dir / "missing", id, idle).error().text(),
              vantoria_core::os_error_text(ENOENT) + " (" + (dir / "missing") + ")");
}

}  // namespace
