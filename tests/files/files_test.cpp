/*
 * Checks the file helpers against a small real tree, above all where they follow symbolic links
 * and where they refuse them. Each test builds its own Tree, so folders and links made in one do
 * not reach another. Expected failures are compared as whole texts, including the path in
 * parentheses, because which level of a path gets named is part of what is tested.
 */
#include "core/src/files/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/src/fd/read.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_core::files;
using vantoria_test::TempDir;
using vantoria_test::write_file;

namespace {

// A real folder, a file, a link to each and a link on the way to a real folder.
struct Tree {
    TempDir temp;
    // Made canonical because the temporary folder may itself be reached through a link, which
    // would make the checks of every level fail. It is initialised after temp, on which it
    // depends, so the order of these two members matters.
    std::string root = std::filesystem::canonical(temp.path());
    Tree() {
        std::filesystem::create_directories(root + "/real/inner");
        write_file(root + "/file", "x");
        std::filesystem::create_directory_symlink(root + "/real", root + "/link");
        std::filesystem::create_symlink(root + "/file", root + "/file-link");
    }
};

TEST(Files, RealFolderChecksEveryLevelWithoutFollowingLinks) {
    Tree tree;
    const std::string& r = tree.root;
    // The row for link/inner tells two functions apart: is_real_folder accepts it because its last
    // level is a real folder, while real_folder_path refuses it for the link on the way.
    struct Case {
        std::string path;
        bool folder;           // is_folder
        bool file;             // is_file
        bool real;             // is_real_folder
        std::string resolved;  // real_folder_path, or its failure below
        std::string failure;
    };
    // The rows with slashes after the link matter because the system follows a link when its path
    // ends in a slash, so a check on the path as given would see a folder. Accepted paths come
    // back without doubled slashes, "." levels or a closing slash.
    const Case cases[] = {
        {r + "/real", true, false, true, r + "/real", ""},
        {r + "/real/", true, false, true, r + "/real", ""},
        {r + "//real/./inner", true, false, true, r + "/real/inner", ""},
        {r + "/link", true, false, false, "", not_a_real_folder},
        {r + "/link/", true, false, false, "", not_a_real_folder},
        {r + "/link//", true, false, false, "", not_a_real_folder},
        {r + "/link/inner", true, false, true, "", not_a_real_folder},
        {"/", true, false, true, "/", ""},
        {r + "/file", false, true, false, "", not_a_real_folder},
        {r + "/file-link", false, true, false, "", not_a_real_folder},
        {r + "/missing", false, false, false, "",
         vantoria_core::os_error_text(ENOENT) + " (" + r + "/missing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_folder(c.path), c.folder);
        EXPECT_EQ(is_file(c.path), c.file);
        EXPECT_EQ(is_real_folder(c.path), c.real);
        auto resolved = real_folder_path(c.path);
        if (c.failure.empty()) {
            EXPECT_EQ(resolved.value_or(resolved.error().text()), c.resolved);
        } else {
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().text(), c.failure);
        }
    }
}

TEST(Files, RealFolderPathTakesARelativePathFromTheCurrentFolder) {
    Tree tree;
    std::string before = std::filesystem::current_path();
    // The current folder belongs to the whole process. Both results are therefore collected first
    // and the old folder restored before anything is checked, so a failed expectation cannot leave
    // later tests in a temporary folder that is gone.
    ASSERT_EQ(::chdir(tree.root.c_str()), 0);
    auto inner = real_folder_path("real/inner");
    auto linked = real_folder_path("link");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(MUST(std::move(inner)), tree.root + "/real/inner");
    EXPECT_EQ(linked.error().text(), not_a_real_folder);
    // The explicit length keeps the NUL in the path. Passed on as a C string it would silently
    // become "a", a different path.
    EXPECT_EQ(real_folder_path(std::string("a\0b", 3)).error().text(), "Caminho inválido.");
}

TEST(Files, MakeFoldersCreatesEachLevelButNeverThroughALink) {
    Tree tree;
    const std::string& r = tree.root;
    struct Case {
        std::string path;
        std::string failure;  // empty: made
    };
    // The rows share one tree and run in order. For file/x the failure names the file, the level
    // that stopped the descent, and not the x below it.
    const Case cases[] = {
        {r + "/real/inner", ""},
        {r + "/new/a//./b/", ""},
        {r + "/real/inner/c", ""},
        {r + "/link", not_a_real_folder},
        {r + "/link/made-through-the-link", not_a_real_folder},
        {r + "/file-link/x", not_a_real_folder},
        {r + "/file/x", vantoria_core::os_error_text(ENOTDIR) + " (" + r + "/file)"},
        {std::string("/a\0b", 4), "Caminho inválido."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto made = make_folders(c.path);
        if (c.failure.empty()) {
            EXPECT_TRUE(made) << made.error().text();
            EXPECT_TRUE(is_real_folder(c.path));
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().text(), c.failure);
        }
    }
    // The link points to real, so a folder made through it would show up here.
    EXPECT_FALSE(present(r + "/real/made-through-the-link"));
}

TEST(Files, ExistsFollowsLinksAndPresentDoesNot) {
    Tree tree;
    // The target does not exist, so following the link finds nothing while the link itself is
    // there.
    std::filesystem::create_symlink(tree.root + "/missing", tree.root + "/dangling");
    struct Case {
        std::string name;
        bool exists, present;
    };
    const Case cases[] = {
        {"file-link", true, true},
        {"real", true, true},
        {"dangling", false, true},
        {"missing", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exists(tree.root + "/" + c.name), c.exists);
        EXPECT_EQ(present(tree.root + "/" + c.name), c.present);
    }
}

TEST(Files, EntryNamesLeaveOutDotsAndFailOnAMissingFolder) {
    Tree tree;
    auto names = MUST(entry_names(tree.root));
    // The file system lists entries in no fixed order, so they are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "file-link", "link", "real"}));
    // An empty folder gives an empty list, which stays distinct from the failures below.
    EXPECT_TRUE(MUST(entry_names(tree.root + "/real/inner")).empty());
    EXPECT_FALSE(entry_names(tree.root + "/missing"));
    EXPECT_FALSE(entry_names(tree.root + "/file"));
}

TEST(Files, AFailureOfTheVisitEndsTheListing) {
    Tree tree;
    vantoria_core::UniqueFd folder(::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    int visits = 0;
    // The descriptor is moved in, so the test gives up its ownership. The tree has four entries at
    // its top, and a count of one shows that the failure stopped the walk at the first.
    auto listed =
        for_each_entry(std::move(folder), [&](int, const dirent&) -> vantoria_core::Result<void> {
            ++visits;
            return vantoria_core::fail("stop");
        });
    EXPECT_EQ(listed.error().text(), "stop");
    EXPECT_EQ(visits, 1);
}

TEST(Files, ReadFileTakesRegularFilesWithinTheCap) {
    Tree tree;
    write_file(tree.root + "/four", "abcd");
    // Opening a FIFO for reading normally waits for a writer. None exists here, so a reader that
    // opened it that way would hang the test instead of failing.
    ASSERT_EQ(::mkfifo((tree.root + "/fifo").c_str(), 0600), 0);
    EXPECT_EQ(MUST(read_file(tree.root + "/four", 4)), "abcd");
    // The cap is inclusive: four bytes pass at 4 and are refused at 3, not cut.
    EXPECT_EQ(read_file(tree.root + "/four", 3).error().text(), vantoria_core::too_large_message);
    EXPECT_EQ(MUST(read_file(tree.root + "/file", 1)), "x");
    // ELOOP is what the system reports when a link is opened with O_NOFOLLOW, so the link is
    // refused even though its target is a regular file.
    EXPECT_EQ(read_file(tree.root + "/file-link", 1).error().text(),
              vantoria_core::os_error_text(ELOOP) + " (" + tree.root + "/file-link)");
    EXPECT_FALSE(read_file(tree.root + "/fifo", 1));
    EXPECT_FALSE(read_file(tree.root + "/real", 1));
    EXPECT_FALSE(read_file(tree.root + "/missing", 1));
}

// A failure of the system names the file or folder it concerns, the deepest one reached, once.
TEST(Files, AFailureOfTheSystemNamesWhatItConcerns) {
    Tree tree;
    const std::string& r = tree.root;
    // Longer than the 255 bytes that common file systems allow for one name.
    const std::string long_name(300, 'n');
    auto text = [](int code, const std::string& path) {
        return vantoria_core::os_error_text(code) + " (" + path + ")";
    };
    struct Case {
        std::string what;
        vantoria_core::Result<void> outcome;
        std::string expected;
    };
    // Drops the value, so that results of different types fit the same column and just success or
    // failure remains.
    auto done = [](auto result) -> vantoria_core::Result<void> {
        if (!result) return vantoria_core::fail(result.error().text());
        return {};
    };
    // With make_folders the path ends in /inner, but the message must stop at the long name, where
    // the descent failed.
    const Case cases[] = {
        {"entry names of a missing folder", done(entry_names(r + "/missing")),
         text(ENOENT, r + "/missing")},
        {"entry names of a file", done(entry_names(r + "/file")), text(ENOTDIR, r + "/file")},
        {"a file of too long a name", done(read_file(r + "/real/" + long_name, 1)),
         text(ENAMETOOLONG, r + "/real/" + long_name)},
        {"a folder of too long a name", make_folders(r + "/real/" + long_name + "/inner"),
         text(ENAMETOOLONG, r + "/real/" + long_name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.outcome);
        EXPECT_EQ(c.outcome.error().text(), c.expected);
    }
}

}  // namespace
