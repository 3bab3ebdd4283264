/*
 * Pins the functions that examine, read and replace files at absolute paths. safe judges the path,
 * its folders and the target; read and replace refuse with the same messages, and replace also
 * creates missing folders. Tree supplies one entry of each awkward kind, and outcome turns a
 * result into text for comparison. Tests that need system folders or an ordinary user run inside a
 * private root, whose own behaviour is tested here too: what it shows, what it keeps, and how
 * failures inside reach the test.
 */
#include "privileged/kontakt/files.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::os_error_text;
using vantoria_privileged::kontakt::read;
using vantoria_privileged::kontakt::replace;
using vantoria_privileged::kontakt::safe;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::TempDir;
using vantoria_test::write_file;
namespace private_root = vantoria_test::private_root;

namespace {

// These must equal the returned texts exactly. The first is for a link or a plain file where a
// folder should be, the second for a file with more than one hard link, the third for a target
// that is not a regular file.
constexpr const char* linked_folder = "Pasta contém link ou redirecionamento.";
constexpr const char* shared_file = "Arquivo compartilhado foi preservado.";
constexpr const char* special_target = "Destino contém link ou arquivo especial.";
constexpr const char* special_or_large = "Arquivo especial ou maior que o limite.";

// dir/file, dir/hard + dir/hard2 (one file, two links), link -> dir, dangling -> nowhere,
// fifo, and file (a plain file at the top).
struct Tree {
    TempDir dir;
    Tree() {
        ::mkdir((dir / "dir").c_str(), 0755);
        write_file(dir / "dir/file", "content");
        write_file(dir / "dir/hard", "shared");
        ::link((dir / "dir/hard").c_str(), (dir / "dir/hard2").c_str());
        ::symlink("dir", (dir / "link").c_str());
        ::symlink("missing", (dir / "dangling").c_str());
        ::mkfifo((dir / "fifo").c_str(), 0644);
        write_file(dir / "file", "top");
    }
    // `/` binds tighter than `+`, so in " (" + tree / "missing" + ")" the path is joined before
    // the brackets are added.
    std::string operator/(const std::string& name) const { return dir / name; }
};

std::string outcome(const vantoria_core::Result<void>& result) {
    return result ? "ok" : result.error().text();
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    return st.st_mode & 07777;
}

// Sets the umask of the whole process and puts the old one back at the end of the scope, also when
// a failed ASSERT leaves the test early.
struct Umask {
    mode_t old;
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
};

}  // namespace

TEST(Safe, ChecksThePathItsFoldersAndTheTarget) {
    Tree tree;
    // "/" and "//./" name no target once empty and "." parts are gone. A ".." is refused even
    // where it leads back to the same file, and "link/" is judged as the link, not as the folder
    // behind it. A missing target is fine, but a missing folder gives an error that names that
    // folder.
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"/", "Pasta inválida"},
        {"//./", "Pasta inválida"},
        {"relative/file", "Caminho inválido."},
        {"", "Caminho inválido."},
        {tree / "dir/../dir/file", "Caminho inválido."},
        {tree / "dir/file" + std::string("\0x", 2), "Caminho inválido."},
        {tree / "dir/file", "ok"},
        {tree / "dir//./file/", "ok"},
        {tree / "dir/missing", "ok"},
        {tree / "link/file", linked_folder},
        {tree / "file/below", linked_folder},
        {tree / "missing/file", os_error_text(ENOENT) + " (" + tree / "missing" + ")"},
        {tree / "dir/hard", shared_file},
        {tree / "dir/hard2", shared_file},
        {tree / "dangling", special_target},
        {tree / "link", special_target},
        {tree / "link/", special_target},
        {tree / "dir", special_target},
        {tree / "fifo", special_target},
        {"/dev/null", special_target},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // With false no folder may be created, which is why "missing/file" fails here.
        EXPECT_EQ(outcome(safe(c.path, false)), c.expected);
    }
}

TEST(Safe, CreatesMissingFoldersLevelByLevel) {
    Tree tree;
    // Fixes the umask so that the expected 0755 does not depend on who runs the test.
    Umask mask(022);
    EXPECT_EQ(outcome(safe(tree / "new/deeper/file", true)), "ok");
    EXPECT_EQ(mode_of(tree / "new"), 0755u);
    EXPECT_EQ(mode_of(tree / "new/deeper"), 0755u);
    EXPECT_EQ(list_folder(tree / "new/deeper"), std::vector<std::string>{}) << "target not made";

    // A link or a file above the target is refused, also when folders may be created.
    EXPECT_EQ(outcome(safe(tree / "link/new/file", true)), linked_folder);
    // A dangling link cannot be examined, so it is taken for missing: creating fails.
    EXPECT_EQ(outcome(safe(tree / "dangling/new/file", true)),
              os_error_text(EEXIST) + " (" + tree / "dangling" + ")");
    EXPECT_EQ(outcome(safe(tree / "file/new/file", true)), linked_folder);
    // `link` leads to this folder, so a folder made through it would show up in the list.
    EXPECT_EQ(list_folder(tree / "dir"), (std::vector<std::string>{"file", "hard", "hard2"}));
}

TEST(Read, HonoursTheLimitExactly) {
    Tree tree;
    write_file(tree / "dir/ten", "0123456789");
    EXPECT_EQ(MUST(read(tree / "dir/ten", 10)), "0123456789");
    // The largest limit must not overflow: a sum such as limit + 1 would wrap to 0.
    EXPECT_EQ(MUST(read(tree / "dir/ten", UINT64_MAX)), "0123456789");
    EXPECT_EQ(read(tree / "dir/ten", 9).error().text(), special_or_large);
    write_file(tree / "dir/empty", "");
    // A limit of 0 still admits an empty file, since its 0 bytes do not exceed it.
    EXPECT_EQ(MUST(read(tree / "dir/empty", 0)), "");
}

TEST(Read, RefusesWhatSafeRefusesAndNeverBlocks) {
    Tree tree;
    // Opening a FIFO for reading normally waits for a writer, so it has to be refused before it is
    // opened that way.
    EXPECT_EQ(read(tree / "fifo", 100).error().text(), special_target);
    EXPECT_EQ(read(tree / "dir/hard", 100).error().text(), shared_file);
    EXPECT_EQ(read(tree / "link/file", 100).error().text(), linked_folder);
    EXPECT_EQ(read(tree / "dangling", 100).error().text(), special_target);
    // safe accepts a missing target, so this error comes from read itself.
    EXPECT_EQ(read(tree / "dir/missing", 100).error().text(),
              os_error_text(ENOENT) + " (" + tree / "dir/missing" + ")");
}

TEST(Read, ContentBeyondTheStatedSizeIsCutAtTheLimit) {
    // Files under /proc report size 0 but have content: the read must stop past the limit.
    std::string status = "/proc/" + std::to_string(::getpid()) + "/status";
    // The stated size 0 is within the limit of 16, so the excess is noticed during reading and has
    // its own message.
    EXPECT_EQ(read(status, 16).error().text(), "Arquivo excedeu o limite.");
    EXPECT_TRUE(MUST(read(status, 1 << 20)).starts_with("Name:"));
}

TEST(Replace, CreatesFoldersAndFileWithMode0644WhateverTheUmask) {
    TempDir dir;
    // This umask would cut a requested 0644 down to 0600, so the file's mode has to be set
    // whatever the umask says. A folder made with 0777 comes out as 0700.
    Umask mask(077);
    ASSERT_EQ(outcome(replace(dir / "a/b/file.plist", "first")), "ok");
    EXPECT_EQ(read_file(dir / "a/b/file.plist"), "first");
    EXPECT_EQ(mode_of(dir / "a/b/file.plist"), 0644u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u) << "folders follow the umask";

    struct stat before {
    }, after{};
    ::stat((dir / "a/b/file.plist").c_str(), &before);
    ASSERT_EQ(outcome(replace(dir / "a/b/file.plist", "first")), "ok");
    ::stat((dir / "a/b/file.plist").c_str(), &after);
    // A different inode shows that another file took the target's place, instead of the old one
    // being overwritten.
    EXPECT_NE(before.st_ino, after.st_ino) << "identical bytes are written again";
    // Nothing used on the way to the new file may stay behind in the folder.
    EXPECT_EQ(list_folder(dir / "a/b"), std::vector<std::string>{"file.plist"});
}

TEST(Replace, LeavesRefusedTargetsUntouched) {
    Tree tree;
    EXPECT_EQ(outcome(replace(tree / "dir/hard", "new")), shared_file);
    EXPECT_EQ(outcome(replace(tree / "link", "new")), special_target);
    EXPECT_EQ(outcome(replace(tree / "link/file", "new")), linked_folder);
    EXPECT_EQ(outcome(replace(tree / "dangling", "new")), special_target);
    EXPECT_EQ(outcome(replace(tree / "fifo", "new")), special_target);
    EXPECT_EQ(read_file(tree / "dir/hard"), "shared");
    // "link/file" leads to this file, so its old content shows that nothing was written through
    // the link.
    EXPECT_EQ(read_file(tree / "dir/file"), "content");
    EXPECT_EQ(list_folder(tree / "dir"), (std::vector<std::string>{"file", "hard", "hard2"}));
}

TEST(Replace, RefusesAFileThatChangesWhileItIsLookedAt) {
    // Every read of this file raises the reading counter it shows, so the two looks differ.
    std::string io = "/proc/" + std::to_string(::getpid()) + "/io";
    if (::access(io.c_str(), R_OK) != 0) GTEST_SKIP() << io << " is not available here";
    EXPECT_EQ(outcome(replace(io, "x")), "Arquivo alterado por outro processo.");
}

// The real system folders exist inside the private root only; the host keeps none of it.
TEST(PrivateRoot, SystemFoldersExistOnlyInside) {
    const std::string record = "/Library/Preferences/com.vantoria.private-root-test.plist";
    // The host may have these folders itself, so their presence is noted now and compared again at
    // the end.
    bool library_before = ::access("/Library", F_OK) == 0;
    bool users_before = ::access("/Users", F_OK) == 0;
    char self[4096] = {};
    // readlink adds no terminating NUL. The zeroed buffer and the one byte held back supply it.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    private_root::run([&] {
        EXPECT_EQ(::access(self, X_OK), 0) << "the test program stays visible";
        struct Fresh {
            const char* folder;
            mode_t mode;
        };
        // 01777 lets everyone create files, while the sticky bit lets ordinary users delete only
        // their own.
        for (Fresh f : {Fresh{"/Library", 0755}, Fresh{"/Users/Shared", 01777},
                        Fresh{"/Volumes", 0755}, Fresh{"/tmp", 01777}, Fresh{"/run", 0755}}) {
            SCOPED_TRACE(f.folder);
            struct stat st {};
            // lstat does not follow links, so a link to a folder would fail the check below.
            EXPECT_EQ(::lstat(f.folder, &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, f.mode);
        }
        for (const char* empty : {"/Library", "/Volumes", "/run"})
            EXPECT_EQ(list_folder(empty), std::vector<std::string>{}) << empty;
        EXPECT_EQ(::access("/proc/self/exe", F_OK), 0);
        EXPECT_EQ(outcome(replace(record, "<plist/>")), "ok");
        EXPECT_EQ(MUST(read(record, 1 << 20)), "<plist/>");
        EXPECT_EQ(outcome(replace("/Users/Shared/Native Instruments/x.json", "{}")), "ok");
    });
    EXPECT_NE(::access(record.c_str(), F_OK), 0);
    EXPECT_EQ(::access("/Library", F_OK) == 0, library_before);
    EXPECT_EQ(::access("/Users", F_OK) == 0, users_before);
}

// A folder of the host's /tmp is visible inside only when it is kept, then at its own path.
TEST(PrivateRoot, KeptFoldersOfTheHostsTmpStayAtTheirPaths) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private root needs root (CI runs as root)";
    struct HostFolder {
        std::string path;
        // Taken by value because mkdtemp writes the final name over the X characters. If it fails,
        // path stays empty and the destructor removes nothing.
        explicit HostFolder(std::string pattern) {
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~HostFolder() {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    };
    // mkdtemp makes the kept folder 0700, as `git clone URL "$(mktemp -d)"` does a checkout:
    // inside, an ordinary user reaches what lies in it, and what it writes there reaches the host.
    HostFolder kept("/tmp/vt-kept-XXXXXX"), hidden("/tmp/vt-hidden-XXXXXX");
    ASSERT_FALSE(kept.path.empty() || hidden.path.empty());
    write_file(kept.path + "/note", "kept");
    ASSERT_EQ(::mkdir((kept.path + "/output").c_str(), 0777), 0);
    // The umask may have cut the mode given to mkdir; chmod sets it exactly, so that the ordinary
    // user can write here.
    ASSERT_EQ(::chmod((kept.path + "/output").c_str(), 0777), 0);
    // The target is relative, so the link works wherever the folder appears as a whole.
    ASSERT_EQ(::symlink("note", (kept.path + "/link").c_str()), 0);
    // Named twice, it is kept once.
    private_root::run_keeping({kept.path, kept.path}, [&] {
        EXPECT_EQ(read_file(kept.path + "/note"), "kept");
        // The folder does exist on the host; it is out of sight because it was not named as kept.
        EXPECT_NE(::access(hidden.path.c_str(), F_OK), 0);
        private_root::run_as(private_root::make_user("/Users/vt"), [&] {
            EXPECT_EQ(read_file(kept.path + "/link"), "kept");
            write_file(kept.path + "/output/written", "by the user");
        });
    });
    EXPECT_EQ(read_file(kept.path + "/output/written"), "by the user");
    struct stat st {};
    ASSERT_EQ(::stat(kept.path.c_str(), &st), 0);
    // The access granted inside leaves no trace: the host's folder still has the 0700 that mkdtemp
    // gave it.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PrivateRoot, FailuresInsideReachTheTest) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private root needs root (CI runs as root)";
    // The macro wants exactly one failure with this text, so a failure that was lost or reported
    // twice would also fail the test.
    EXPECT_NONFATAL_FAILURE(private_root::run([] { ADD_FAILURE() << "inner failure"; }),
                            "inner failure");
    EXPECT_NONFATAL_FAILURE(private_root::run([] {
                                auto user = private_root::make_user("/Users/vt");
                                // The expectation fails on purpose. It shows that run_as really
                                // changed the user and that a failure passes through both levels.
                                private_root::run_as(
                                    user, [] { EXPECT_EQ(::getuid(), 0u) << "as the user"; });
                            }),
                            "as the user");
}

// A long body inside the private root stops at its first failure: it sees the failures its own
// process and the children before it recorded, which reach the test only when it ends.
TEST(PrivateRoot, ABodySeesItsOwnFailuresBeforeTheyReachTheTest) {
    if (::geteuid() != 0) GTEST_SKIP() << "a private root needs root (CI runs as root)";
    testing::TestPartResultArray results;
    {
        // Collects failures in `results` instead of failing this test. The block ends its life, so
        // the checks further down are reported normally again.
        testing::ScopedFakeTestPartResultReporter capture(&results);
        private_root::run([] {
            EXPECT_FALSE(private_root::failed()) << "failed before any failure";
            auto user = private_root::make_user("/Users/vt");
            private_root::run_as(user, [] {
                ADD_FAILURE() << "first failure";
                // Adds the second message only if the first failure is already visible in the
                // process that recorded it.
                if (private_root::failed()) ADD_FAILURE() << "seen as the user";
            });
            // The user's part has ended by now, so its failures must be visible to the body that
            // started it.
            if (private_root::failed()) ADD_FAILURE() << "seen as root";
        });
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        const std::string message = results.GetTestPartResult(i).message();
        // Keeps the last line, which is the test's own text. Without a line break rfind gives
        // npos, and npos + 1 is 0, so the whole message is kept.
        messages.push_back(message.substr(message.rfind('\n') + 1));
    }
    // The exact list also shows that failed() was false at the start, since "failed before any
    // failure" is not in it.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"first failure", "seen as the user", "seen as root"}));
}

// Permission cases need an ordinary user: root may read and create anything.
TEST(Files, PermissionFailuresAsAnOrdinaryUser) {
    private_root::run([] {
        ::mkdir("/Library/Private", 0700);
        // What shuts the user out here is the 0700 of the folder above; for /Library/closed it is
        // the file's own 0600.
        write_file("/Library/Private/secret", "s");
        write_file("/Library/closed", "c");
        ::chmod("/Library/closed", 0600);
        auto user = private_root::make_user("/Users/vt");
        private_root::run_as(user, [] {
            std::string denied = os_error_text(EACCES);
            // The error names the first folder that could not be created, not the target.
            EXPECT_EQ(outcome(safe("/Library/New/file", true)), denied + " (/Library/New)");
            // A target that cannot be examined counts as absent; opening it then fails.
            EXPECT_EQ(outcome(safe("/Library/Private/secret", false)), "ok");
            EXPECT_EQ(read("/Library/Private/secret", 100).error().text(),
                      denied + " (/Library/Private/secret)");
            EXPECT_EQ(read("/Library/closed", 100).error().text(), denied + " (/Library/closed)");
            // /Library has mode 0755, so an ordinary user can look into it but not add a file. The
            // listing below shows that nothing was left there.
            EXPECT_EQ(outcome(replace("/Library/file", "x")), denied + " (/Library/file)");
            EXPECT_EQ(list_folder("/Library"), (std::vector<std::string>{"Private", "closed"}));

            // In the user's own home the missing folders are created and the write succeeds, so
            // the refusals above come from permissions alone.
            EXPECT_EQ(outcome(replace("/Users/vt/Library/Preferences/a.plist", "mine")), "ok");
            EXPECT_EQ(MUST(read("/Users/vt/Library/Preferences/a.plist", 4)), "mine");
        });
    });
}
