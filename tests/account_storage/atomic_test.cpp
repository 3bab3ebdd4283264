/*
 * Checks that atomic() swaps a file's content in one step and that now() keeps fractions of a
 * second. The tests write into a temporary folder through atomic(), then look at the result from
 * outside: content, mode, inode, error text and leftover temporary files. The last test forks a
 * writer that never stops and kills it at varying moments, so the target must be whole whenever it
 * is read.
 */
#include "core/src/account_storage/atomic.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <random>

#include "core/src/result/result.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::account_storage::atomic;
using vantoria_core::account_storage::now;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::TempDir;

namespace {

// Picks out the names that begin with ".vt-" and end with ".tmp", the pattern by which these tests
// recognise a temporary file that a write has left in the folder.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& name : list_folder(folder))
        if (name.starts_with(".vt-") && name.ends_with(".tmp")) found.push_back(name);
    return found;
}

}  // namespace

TEST(Atomic, ReplacesWithAFreshPrivateFile) {
    TempDir dir;
    std::string target = dir / "state.json";
    vantoria_test::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    // The second name holds on to the old inode, so a rewrite in place would show up as "new
    // content" under "hard".
    ASSERT_EQ(::link(target.c_str(), (dir / "hard").c_str()), 0);
    struct stat before {};
    ::stat(target.c_str(), &before);

    ASSERT_TRUE(atomic(target, "new content"));

    struct stat after {};
    ::stat(target.c_str(), &after);
    EXPECT_EQ(read_file(target), "new content");
    // 0022 covers only the write bits of group and others, which 0600 lacks, so the expected mode
    // is 0600: the 0644 of the replaced file is not carried over.
    EXPECT_EQ(after.st_mode & 0777, 0600 & ~0022u);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(dir / "hard"), "old") << "the hard link keeps the old file";
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(Atomic, EmptyContentMakesAnEmptyFile) {
    TempDir dir;
    ASSERT_TRUE(atomic(dir / "empty", ""));
    EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(Atomic, FailuresLeaveNothingBehind) {
    TempDir dir;
    // Neither path names a file inside a folder, and the text carries no path, unlike the system
    // failures below.
    EXPECT_EQ(atomic("/", "x").error().text(), "Pasta inválida");
    EXPECT_EQ(atomic("", "x").error().text(), "Pasta inválida");

    // A failure of the system names the file.
    auto missing = atomic(dir / "no/such/file", "x");
    EXPECT_EQ(missing.error().text(),
              vantoria_core::os_error_text(ENOENT) + " (" + dir / "no/such/file" + ")");

    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    // With a file inside it, the folder also shows that the failed replacement did not empty or
    // remove it.
    vantoria_test::write_file(dir / "folder/inside", "kept");
    auto onto_folder = atomic(dir / "folder", "x");
    EXPECT_EQ(onto_folder.error().text(),
              vantoria_core::os_error_text(EISDIR) + " (" + dir / "folder" + ")");
    EXPECT_EQ(read_file(dir / "folder/inside"), "kept");
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

TEST(Atomic, NowKeepsTheFraction) {
    double a = now();
    EXPECT_GT(a, 1.7e9);
    // One reading may fall on a whole second by chance, so a second one is taken before the test
    // fails.
    EXPECT_TRUE(std::fmod(a, 1.0) != 0 || std::fmod(now(), 1.0) != 0) << "the fraction is kept";
    EXPECT_LE(a, now());
}

// A writer killed at random moments never leaves a mixed or truncated target. The one
// temporary file that was being written at the kill stays behind (nobody else may remove it:
// a concurrent writer could still be using its own); it only ever holds a prefix of that
// write, and the target is untouched by it.
TEST(Atomic, SurvivesSigkillAtRandomMoments) {
    TempDir dir;
    std::string target = dir / "target";
    // Each text repeats a single letter, so a mixture or a short file equals neither. The first
    // write comes before any fork, so there is a whole target to read even if a child is killed
    // before its first write.
    const std::string a(512 * 1024, 'a'), b(512 * 1024, 'b');
    ASSERT_TRUE(atomic(target, a));
    // The fixed seed repeats the same delays in each run; where the kill lands still depends on
    // scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes b first, then a, in turn, and leaves this loop only on a failed
            // write. _exit skips the exit handlers and buffered output copied from the parent.
            for (unsigned i = 0;; ++i)
                if (!atomic(target, i % 2 ? a : b)) ::_exit(2);
        }
        ::usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
        ::kill(child, SIGKILL);
        // Once the child has been waited for, nothing writes to the folder any more, so the checks
        // below see a settled state. A child that left with code 2 is not WIFSIGNALED.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";

        std::string content = read_file(target);
        ASSERT_TRUE(content == a || content == b) << "round " << round << ": mixed content";
        auto left = temporaries(dir.path());
        ASSERT_LE(left.size(), 1u);
        for (const auto& name : left) {
            std::string partial = read_file(dir / name);
            // An empty file passes too, since it is a prefix of both. It is removed afterwards so
            // that the limit of one leftover counts for each round alone.
            EXPECT_TRUE(a.starts_with(partial) || b.starts_with(partial));
            ::unlink((dir / name).c_str());
        }
    }
}
