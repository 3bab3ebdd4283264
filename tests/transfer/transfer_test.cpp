/*
 * Checks the steps a library transfer is made of, one at a time: resolving the chosen folder,
 * listing its files, picking out the instruments, opening, comparing and cloning files, and
 * removing what a failed run leaves. A test usually builds a small tree in a temporary folder,
 * calls one function and turns the result into text with `outcome`, so success and failure go
 * through the same string comparison. The full wording of a failure, including the path it names,
 * is therefore part of what is checked. Cases that need mounts, fixed system paths or another user
 * run inside `private_root::run`.
 */
#include "desktop/src/transfer/transfer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/src/files/files.hpp"
#include "core/src/result/result.hpp"
#include "tests/support/library_fixtures/library_fixtures.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::os_error_text;
using vantoria_core::files::real_folder_path;
using vantoria_core::pipeline::Control;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::TempDir;
using vantoria_test::write_file;
namespace transfer = vantoria_desktop::transfer;
namespace private_root = vantoria_test::private_root;
using transfer_fixtures::outcome;
using transfer_fixtures::TreeBuilder;

namespace {

// Compared as whole strings, so a change to a message in the transfer code must be repeated here.
// These three carry no path, whereas failures of the system are expected with the path in
// parentheses after them.
constexpr const char* not_real = "Escolha uma pasta real, sem links ou redirecionamentos.";
constexpr const char* too_large = "A biblioteca ultrapassou o limite de arquivos ou pastas.";
constexpr const char* not_regular = "Arquivo especial ou link não permitido";

// A directory walk has no promised order, so lists are sorted before they are compared. The order
// is by bytes, capitals first: "Samples/s.ncw" comes before "a.txt". The list is taken by value,
// which leaves the caller's own in the order it was filled.
transfer::Inventory sorted(transfer::Inventory list) {
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return list;
}

// The working folder belongs to the whole process, not to one test, so it has to be put back on
// every way out of the scope. Declare it after the tree it enters: it is then destroyed first, and
// the process has left the folder before the tree goes.
struct CurrentFolder {
    std::string old;
    explicit CurrentFolder(const std::string& path) {
        char buffer[4096];
        old = ::getcwd(buffer, sizeof buffer);
        EXPECT_EQ(::chdir(path.c_str()), 0);
    }
    ~CurrentFolder() { EXPECT_EQ(::chdir(old.c_str()), 0); }
};

}  // namespace

TEST(RealFolderPath, GivesTheCanonicalPathOfRealFolders) {
    TreeBuilder tree;
    tree.folder("lib/sub").file("file").link("link", "lib").link("dangling", "missing");
    // The expected paths are built from the tree's own root, which must already be canonical: a
    // link anywhere above it would turn the successful cases into `not_real`.
    std::string lib = tree / "lib";
    // A link is refused as the last part, with a slash after it or in the middle of the path. A
    // missing end takes precedence: "link/missing" gives ENOENT although it passes through a link.
    // The last case states its length, 6, because a string built from the bare literal would stop
    // at the zero byte and become the valid "/tmp".
    struct Case {
        std::string folder;
        std::string expected;
    } cases[] = {
        {lib, lib},
        {lib + "/", lib},
        {tree / "lib/./sub/..", lib},
        {tree / "lib//sub", lib + "/sub"},
        {"/", "/"},
        {"/tmp", "/tmp"},  // no /private on this system
        {tree / "link", not_real},
        {tree / "link/", not_real},
        {tree / "link/sub", not_real},
        {tree / "dangling", not_real},
        {tree / "file", not_real},
        {tree / "missing", os_error_text(ENOENT) + " (" + (tree / "missing") + ")"},
        {tree / "link/missing", os_error_text(ENOENT) + " (" + (tree / "link/missing") + ")"},
        {std::string("/tmp\0x", 6), "Caminho inválido."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto got = real_folder_path(c.folder);
        // One column serves both results: the canonical path on success, the error text otherwise.
        EXPECT_EQ(got ? *got : got.error().text(), c.expected);
    }
}

TEST(RealFolderPath, TakesRelativePathsFromTheCurrentFolder) {
    TreeBuilder tree;
    tree.folder("lib/sub").link("link", "lib");
    CurrentFolder here(tree / "lib");
    EXPECT_EQ(MUST(real_folder_path("sub")), tree / "lib/sub");
    // An empty path stands for the current folder and is no error.
    EXPECT_EQ(MUST(real_folder_path("")), tree / "lib");
    EXPECT_EQ(MUST(real_folder_path("..")), tree.root());
    EXPECT_EQ(real_folder_path("../link").error().text(), not_real);
}

TEST(Inventory, ListsRegularFilesWithTheirSizes) {
    TreeBuilder tree;
    // "Samples/hard" shares its data with "a.txt" but is a regular file in its own right, so both
    // are listed with 5 bytes. "Empty/Deeper" holds no file and leaves no entry: an inventory does
    // not record empty folders.
    tree.file("a.txt", "12345")
        .file("Instruments/Strings/Violin.nki", "nki")
        .file("Samples/s.ncw", std::string(1000, 's'))
        .folder("Empty/Deeper");
    ::link((tree / "a.txt").c_str(), (tree / "Samples/hard").c_str());
    transfer::Inventory list;
    // The last argument is the depth of the walked folder below the root: 0 for the root itself, 1
    // for "Samples" further down. It is what the nesting limit is counted from.
    ASSERT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 0)), "ok");
    EXPECT_EQ(sorted(list), (transfer::Inventory{{"Instruments/Strings/Violin.nki", 3},
                                                 {"Samples/hard", 5},
                                                 {"Samples/s.ncw", 1000},
                                                 {"a.txt", 5}}));

    // A subfolder walked on its own keeps paths relative to the root, after what was there.
    transfer::Inventory part{{"kept", 1}};
    ASSERT_EQ(outcome(transfer::inventory(tree.root(), tree / "Samples", part, 1)), "ok");
    EXPECT_EQ(sorted(part),
              (transfer::Inventory{{"Samples/hard", 5}, {"Samples/s.ncw", 1000}, {"kept", 1}}));
}

TEST(Inventory, RefusesLinksAndSpecialFilesAnywhere) {
    // The link leads from "Samples/deep" back to the root of the tree, so a walk that followed it
    // would go round in a circle.
    TreeBuilder links;
    links.file("Instruments/a.nki", "x").folder("Samples/deep").link("Samples/deep/l", "../..");
    transfer::Inventory list;
    EXPECT_EQ(outcome(transfer::inventory(links.root(), links.root(), list, 0)),
              "Link não permitido na origem: " + (links / "Samples/deep/l"));

    // A link to nothing is refused as a link, not reported as a missing file: the entry itself is
    // judged, not its target.
    TreeBuilder dangling;
    dangling.folder("x").link("x/gone", "/nonexistent");
    list.clear();
    EXPECT_EQ(outcome(transfer::inventory(dangling.root(), dangling.root(), list, 0)),
              "Link não permitido na origem: " + (dangling / "x/gone"));

    TreeBuilder special;
    special.file("a", "1").folder("sub");
    ::mkfifo((special / "sub/fifo").c_str(), 0644);
    list.clear();
    EXPECT_EQ(outcome(transfer::inventory(special.root(), special.root(), list, 0)),
              "A origem contém um arquivo especial. (" + (special / "sub/fifo") + ")");

    list.clear();
    EXPECT_EQ(outcome(transfer::inventory(special.root(), special / "missing", list, 0)),
              os_error_text(ENOENT) + " (" + (special / "missing") + ")");
}

TEST(Inventory, NestsAtMost64LevelsBelowTheRoot) {
    // Sixty-four times "d/" puts the leaf in a folder at level 64, the last one allowed. The
    // further "d" made below is level 65 and fails the walk even though it is empty.
    TreeBuilder tree;
    std::string deepest;
    for (int level = 0; level < 64; ++level)
        deepest += "d/";
    tree.file(deepest + "leaf", "x");
    transfer::Inventory list;
    ASSERT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 0)), "ok");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, deepest + "leaf");

    tree.folder(deepest + "d");
    list.clear();
    EXPECT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 0)), too_large);
    // A failed walk does not undo its additions, so a list must be cleared before it is used again
    // for a fresh inventory.
    EXPECT_EQ(list.size(), 1u) << "entries found before the failure stay";
    // The starting depth counts as well: at 65 the walk is refused for the root folder itself.
    EXPECT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 65)), too_large);
}

TEST(Inventory, CountsTheListWhenAFolderIsEntered) {
    TreeBuilder tree;
    tree.file("a").file("b").file("sub/c");
    transfer::Inventory list(transfer::max_entries - 1, transfer::Entry{"x", 0});
    // The root and its folder "sub" are entered below the limit; the list may pass it.
    ASSERT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 0)), "ok");
    // The three files are added to the max_entries - 1 entries already there, which makes
    // max_entries + 2.
    EXPECT_EQ(list.size(), transfer::max_entries + 2);

    // The exact boundary: a folder is still entered with max_entries in the list and refused with
    // one more. The refused call adds nothing, as the unchanged size at the end shows.
    list.resize(transfer::max_entries);
    EXPECT_EQ(outcome(transfer::inventory(tree.root(), tree / "sub", list, 1)), "ok");
    list.resize(transfer::max_entries + 1);
    EXPECT_EQ(outcome(transfer::inventory(tree.root(), tree.root(), list, 0)), too_large);
    EXPECT_EQ(list.size(), transfer::max_entries + 1);
}

TEST(Instruments, AreNkiFilesBelowTheInstrumentsFolder) {
    // Letter case is ignored in the folder name and in the extension, and only the last extension
    // counts, so "x.tar.nki" is taken. Left out are a name that is nothing but ".nki", a file
    // merely called "Instruments.nki", an "Instruments" folder that is not at the top, and a
    // folder whose name has one more byte, \xff.
    transfer::Inventory list{
        {"Instruments/Strings/Violin.nki", 1},
        {"INSTRUMENTS/a.NKI", 2},
        {"Samples/a.nki", 3},
        {"Instruments/a.nkm", 4},
        {"instruments/.nki", 5},
        {"Instruments.nki", 6},
        {"instruments/x.tar.nki", 7},
        {"Instruments\xff/a.nki", 8},
        {"x/Instruments/a.nki", 9},
        {"instruments/b.nki", 10},
    };
    std::vector<std::string> found;
    for (const auto* entry : transfer::instruments(list))
        found.push_back(entry->path);
    EXPECT_EQ(found,
              (std::vector<std::string>{"Instruments/Strings/Violin.nki", "INSTRUMENTS/a.NKI",
                                        "instruments/x.tar.nki", "instruments/b.nki"}));
    // The result holds pointers into the list, so it is valid only while the list lives and is not
    // resized or reordered.
    EXPECT_EQ(transfer::instruments(list)[1], &list[1]) << "refers to the inventory's entries";
}

TEST(OpenRegular, OpensOnlyRegularFiles) {
    TreeBuilder tree;
    tree.file("file", "data").folder("dir").link("link", "file");
    ::mkfifo((tree / "fifo").c_str(), 0644);
    auto fd = MUST(transfer::open_regular(tree / "file"));
    char buffer[8];
    EXPECT_EQ(::read(fd.get(), buffer, sizeof buffer), 4);
    // Without close-on-exec, a program started during a transfer would inherit the open library
    // file.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // The fifo has no writer, and an ordinary blocking open for reading would wait for one
    // forever. The call has to come back with a refusal instead.
    for (const char* name : {"link", "fifo", "dir"})
        EXPECT_EQ(outcome(transfer::open_regular(tree / name)), not_regular) << name;
    // A failure of the system names the file.
    EXPECT_EQ(outcome(transfer::open_regular(tree / "missing")),
              os_error_text(ENOENT) + " (" + (tree / "missing") + ")");
}

TEST(SameFile, ComparesTheBytes) {
    TreeBuilder tree;
    // 2,109,497 bytes, not a round size, so a shorter tail is left after whole blocks. "last"
    // differs in its final byte alone, which a comparison finds only by reading to the very end.
    std::string big(2 * 1048576 + 12345, 'b');
    std::string last = big;
    last.back() = 'c';
    tree.file("empty1").file("empty2").file("big1", big).file("big2", big).file("last", last);
    // One byte shorter but otherwise the same bytes as the start of "big1": a difference in length
    // is the answer "false", not a failure.
    tree.file("short", big.substr(1)).link("link", "big1");
    ::link((tree / "big1").c_str(), (tree / "hard").c_str());
    Control control;
    struct Case {
        std::string a, b, expected;
    } cases[] = {
        {"empty1", "empty2", "true"},
        {"big1", "big2", "true"},
        {"big1", "big1", "true"},
        {"big1", "hard", "true"},
        {"big1", "last", "false"},
        {"big1", "short", "false"},
        {"big1", "link", not_regular},
        {"missing", "big1", os_error_text(ENOENT) + " (missing)"},
        {"big1", "missing", os_error_text(ENOENT) + " (missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        // A file named in the failure reads from the tree.
        std::string got = outcome(transfer::same_file(tree / c.a, tree / c.b, control));
        const std::string root = tree / "";
        // Cuts the tree's random location out of the message, so that "(<root>/missing)" becomes
        // "(missing)" and can stand in the table.
        if (auto at = got.find(root); at != std::string::npos) got.erase(at, root.size());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SameFile, ASecondFileEndingEarlyIsAReadFailure) {
    // Files under /proc report size 0 like an empty file, but have content.
    TreeBuilder tree;
    tree.file("empty");
    Control control;
    std::string status = "/proc/" + std::to_string(::getpid()) + "/status";
    // Both sizes read 0, so sizes alone cannot tell the files apart and the contents decide. The
    // order of the arguments matters: bytes read from the first file that the second cannot supply
    // are a failure, while an empty first file against a longer second is merely "false".
    EXPECT_EQ(outcome(transfer::same_file(status, tree / "empty", control)),
              "failed to fill whole buffer");
    EXPECT_EQ(outcome(transfer::same_file(tree / "empty", status, control)), "false");
}

TEST(SameFile, WaitsWhilePausedAndStopsWhenCancelled) {
    TreeBuilder tree;
    tree.file("a", "same").file("b", "same");
    Control control;
    // Cancelled before the call, so the result does not depend on timing: even two tiny equal
    // files are not compared.
    control.cancel();
    EXPECT_EQ(outcome(transfer::same_file(tree / "a", tree / "b", control)),
              "Installation cancelled");

    Control paused;
    paused.pause();
    // The comparison needs a thread of its own, since it blocks while paused. Still waiting after
    // 100 ms shows that the pause holds; a slow machine cannot fail this check, only make it
    // weaker. `resume` has to come before `get`, which would otherwise never return.
    auto comparison = std::async(std::launch::async, [&] {
        return outcome(transfer::same_file(tree / "a", tree / "b", paused));
    });
    EXPECT_EQ(comparison.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    paused.resume();
    EXPECT_EQ(comparison.get(), "true");
}

TEST(CloneLocal, RefusesTargetsWithoutParentOrName) {
    TreeBuilder tree;
    tree.file("source", "x").link("link", ".");
    auto source = MUST(transfer::open_regular(tree / "source"));
    // In turn: nothing at all, no name, no parent, a path ending in "..", and a zero byte inside
    // the name. The length 3 keeps that byte in the string.
    for (const std::string& target :
         std::vector<std::string>{"", "/", "name", "/a/..", "/a/" + std::string("b\0c", 3)})
        EXPECT_EQ(outcome(transfer::clone_local(source.get(), target)), "Destino inválido")
            << target;
    // When the parent folder is at fault, the message names the parent and not the target. A link
    // is not accepted as the parent even though it leads to a real folder, hence ENOTDIR.
    EXPECT_EQ(outcome(transfer::clone_local(source.get(), tree / "missing/x")),
              os_error_text(ENOENT) + " (" + (tree / "missing") + ")");
    EXPECT_EQ(outcome(transfer::clone_local(source.get(), tree / "link/x")),
              os_error_text(ENOTDIR) + " (" + (tree / "link") + ")");
    // An existing target is never replaced; callers clone to a new name.
    EXPECT_EQ(outcome(transfer::clone_local(source.get(), tree / "source")),
              os_error_text(EEXIST) + " (" + (tree / "source") + ")");
}

TEST(CloneLocal, ClonesOnlyWhereTheFileSystemCan) {
    private_root::run([] {
        write_file("/Users/Shared/source", "library bytes");
        // Kept open for the second volume too, where the same descriptor serves as the source of a
        // clone across file systems.
        auto tmpfs_source = MUST(transfer::open_regular("/Users/Shared/source"));
        // tmpfs cannot clone: false, nothing made.
        EXPECT_EQ(outcome(transfer::clone_local(tmpfs_source.get(), "/Users/Shared/clone")),
                  "false");
        EXPECT_EQ(list_folder("/Users/Shared"), std::vector<std::string>{"source"});

        // Where no cloning volume can be mounted, the test ends here and passes with only the
        // tmpfs part checked.
        if (!private_root::mount_cloning_volume("/Volumes/Clones")) return;
        // Across volumes: false, nothing made.
        EXPECT_EQ(outcome(transfer::clone_local(tmpfs_source.get(), "/Volumes/Clones/x")), "false");
        EXPECT_EQ(list_folder("/Volumes/Clones"), std::vector<std::string>{});

        write_file("/Volumes/Clones/source", std::string(300000, 'k'));
        ::chmod("/Volumes/Clones/source", 0600);
        auto source = MUST(transfer::open_regular("/Volumes/Clones/source"));
        EXPECT_EQ(outcome(transfer::clone_local(source.get(), "/Volumes/Clones/.vt-copy-1")),
                  "true");
        EXPECT_EQ(read_file("/Volumes/Clones/.vt-copy-1"), std::string(300000, 'k'));
        struct stat st {};
        ::stat("/Volumes/Clones/.vt-copy-1", &st);
        // The source was set to 0600, so the clone's 0644 is its own mode and not one carried over
        // from the source.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // A clone shares blocks: changing it leaves the source as it was.
        write_file("/Volumes/Clones/.vt-copy-1", "changed");
        EXPECT_EQ(read_file("/Volumes/Clones/source"), std::string(300000, 'k'));
        ::umount("/Volumes/Clones");
    });
}

TEST(CloneLocal, OnThisFileSystemGivesFalseOrAClone) {
    // /tmp here may or may not clone (ext4 cannot, btrfs and XFS can); either way the outcome
    // matches what is left behind.
    TreeBuilder tree;
    tree.file("source", "abc");
    auto source = MUST(transfer::open_regular(tree / "source"));
    // "Cannot clone" is an ordinary `false`, which lets a caller fall back to copying; `MUST`
    // accepts either answer but no error. The folder then holds source and clone, 2 entries, or
    // the source alone, 1, so a half-made target would be noticed.
    auto cloned = MUST(transfer::clone_local(source.get(), tree / "clone"));
    EXPECT_EQ(list_folder(tree.root()).size(), cloned ? 2u : 1u);
}

TEST(Guards, CreatedRemovesTheFolderUnlessKept) {
    TreeBuilder tree;
    tree.file("outside/precious", "keep me").file("made/a/b/file", "x").file("made/top", "y");
    tree.link("made/a/escape", "../../outside").link("made/to-file", "../outside/precious");
    {
        // The guard is set up before its folder exists, so there is no moment at which the folder
        // is there without anything to remove it. `keep` is set once the folder is to stay.
        transfer::Created kept(tree / "kept");
        ::mkdir((tree / "kept").c_str(), 0755);
        kept.keep = true;
        // Already full when the guard takes it on: the removal has to go through nested folders
        // and take the two links without touching their targets in "outside".
        transfer::Created made(tree / "made");
    }
    EXPECT_EQ(list_folder(tree.root()), (std::vector<std::string>{"kept", "outside"}));
    EXPECT_EQ(read_file(tree / "outside/precious"), "keep me") << "links are not followed";

    // A link put in place of the folder goes itself; what it points to stays.
    tree.link("swapped", "outside");
    { transfer::Created swapped(tree / "swapped"); }
    EXPECT_EQ(list_folder(tree.root()), (std::vector<std::string>{"kept", "outside"}));
    EXPECT_EQ(list_folder(tree / "outside"), std::vector<std::string>{"precious"});
}

TEST(Guards, TemporaryRemovesItsFileWhateverHappenedToIt) {
    TreeBuilder tree;
    tree.file(".vt-copy-a", "partial").file("target", "old").file("kept", "k");
    tree.link(".vt-copy-link", "kept");
    {
        transfer::Temporary failed(tree / ".vt-copy-a");
        // Guarded before the file is written, as a copy would do it. The rename then takes the
        // name away, so the guard finds nothing to remove and must leave "target", the finished
        // file, alone.
        transfer::Temporary moved(tree / ".vt-copy-b");
        write_file(tree / ".vt-copy-b", "new");
        ASSERT_EQ(::rename((tree / ".vt-copy-b").c_str(), (tree / "target").c_str()), 0);
        transfer::Temporary link(tree / ".vt-copy-link");
        // After the move two objects go out of scope for one name. The link is removed, and
        // "kept", which it points to, stays.
        transfer::Temporary handed_on = std::move(link);
    }
    EXPECT_EQ(list_folder(tree.root()), (std::vector<std::string>{"kept", "target"}));
    EXPECT_EQ(read_file(tree / "target"), "new");
}

TEST(Transfer, PermissionFailuresAsAnOrdinaryUser) {
    private_root::run([] {
        ::mkdir("/Library/Locked", 0700);
        write_file("/Library/Locked/inside", "x");
        ::mkdir("/Users/Shared/Lib", 0755);
        ::mkdir("/Users/Shared/Lib/Closed", 0700);
        write_file("/Users/Shared/Lib/closed-file", "c");
        ::chmod("/Users/Shared/Lib/closed-file", 0600);
        write_file("/Users/Shared/Lib/open-file", "c");
        ::chmod("/Users/Shared/Lib/open-file", 0644);
        // "Lib" is handed to the user but the "Locked" folder inside it is not, so the user owns a
        // library with one folder in it that cannot be read.
        auto user = private_root::make_user("/Users/vt");
        ::mkdir("/Users/vt/Lib", 0755);
        ::chown("/Users/vt/Lib", user.uid, user.gid);
        ::mkdir("/Users/vt/Lib/Locked", 0700);
        // Permission bits do not hold root back, so the checks have to run as the ordinary user;
        // the closed files and folders are prepared beforehand.
        private_root::run_as(user, [] {
            std::string denied = os_error_text(EACCES);
            // The path names a file, yet the answer is not `not_real`: without search permission
            // on "Locked" the system does not reveal what lies inside.
            EXPECT_EQ(real_folder_path("/Library/Locked/inside").error().text(),
                      denied + " (/Library/Locked/inside)");
            transfer::Inventory list;
            // The closed folder among the listed ones is named.
            EXPECT_EQ(
                outcome(transfer::inventory("/Users/Shared/Lib", "/Users/Shared/Lib", list, 0)),
                denied + " (/Users/Shared/Lib/Closed)");
            const std::string closed = denied + " (/Users/Shared/Lib/closed-file)";
            EXPECT_EQ(outcome(transfer::open_regular("/Users/Shared/Lib/closed-file")), closed);
            Control control;
            EXPECT_EQ(outcome(transfer::same_file("/Users/Shared/Lib/open-file",
                                                  "/Users/Shared/Lib/closed-file", control)),
                      closed);
            // The source can be read, but the user may not create anything in "Lib". Here the
            // message names the target, unlike a missing parent, which is named itself.
            auto source = MUST(transfer::open_regular("/Users/Shared/Lib/open-file"));
            EXPECT_EQ(outcome(transfer::clone_local(source.get(), "/Users/Shared/Lib/x")),
                      denied + " (/Users/Shared/Lib/x)");
            // The temporary files of an earlier run are looked for in every folder first.
            EXPECT_EQ(outcome(transfer::index_download("/Users/vt/Lib", {},
                                                       std::make_shared<Control>(), {}, nullptr)),
                      denied + " (/Users/vt/Lib/Locked)");
            EXPECT_EQ(MUST(real_folder_path("/Users/vt")), "/Users/vt");
        });
    });
}
