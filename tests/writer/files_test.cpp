// The link-free file writer and remover, run as root inside a private root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writer/harness.hpp"
#include "writer/files.hpp"

namespace {

using namespace writer_test;
using vantoria_test::list_folder;
using vantoria_test::read_file;
using vantoria_test::write_file;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string written = "Arquivos de configuração verificados e instalados.\n";
const std::string removed = "Arquivos de configuração removidos.\n";

std::vector<system_writer::run::Entry> entries_of(const Files& files) {
    std::vector<system_writer::run::Entry> entries;
    for (const auto& [path, data] : files)
        entries.push_back(
            {path.c_str(), reinterpret_cast<const unsigned char*>(data.data()), data.size()});
    return entries;
}

Outcome write_files(const Files& files, uid_t as = 0) {
    return capture([&] {
        auto entries = entries_of(files);
        rx_diagnostic_context(101, 0);
        if (as != 0) ::seteuid(as);
        rx_write_files(static_cast<uint32_t>(entries.size()), entries.data());
    });
}

Outcome remove_files(const Files& files, uid_t as = 0) {
    return capture([&] {
        auto entries = entries_of(files);
        rx_diagnostic_context(105, 0);
        if (as != 0) ::seteuid(as);
        rx_remove_files(static_cast<uint32_t>(entries.size()), entries.data());
    });
}

Outcome failed(const char* code) {
    return {1, std::string(code) + "\n"};
}

void expect_root_file(const std::string& path, const std::string& content) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read_file(path), content);
    Facts f = facts(path);
    EXPECT_EQ(f.mode, 0644u);
    EXPECT_EQ(f.uid, 0u);
    EXPECT_EQ(f.gid, 0u);
}

}  // namespace

TEST(FileWriter, WritesNewFilesAndTheirFoldersUnderTheLaunchersMask) {
    vantoria_test::private_root::run([] {
        Files files{{"/Library/Vendor Test/a/b/one.txt", "one"},
                    {"/Library/Preferences/two.plist", std::string(5000, 'x')}};
        EXPECT_EQ(write_files(files), (Outcome{0, written}));
        expect_root_file(files[0].first, "one");
        expect_root_file(files[1].first, files[1].second);
        for (const char* folder : {"/Library/Vendor Test", "/Library/Vendor Test/a",
                                   "/Library/Vendor Test/a/b", "/Library/Preferences"})
            EXPECT_EQ(facts(folder).mode, 0755u) << folder;
        EXPECT_EQ(list_folder("/Library/Vendor Test/a/b"), std::vector<std::string>{"one.txt"});

        // A second run finds the same files and leaves them where they are.
        ino_t inode = facts(files[0].first).inode;
        EXPECT_EQ(write_files(files), (Outcome{0, written}));
        EXPECT_EQ(facts(files[0].first).inode, inode);
    });
}

TEST(FileWriter, KeepsAnIdenticalFileAndTakesAwayGroupWriteAccess) {
    vantoria_test::private_root::run([] {
        make_folder("/Library/T", 0755);
        write_file("/Library/T/one", "same");
        ::chmod("/Library/T/one", 0664);
        ino_t inode = facts("/Library/T/one").inode;
        EXPECT_EQ(write_files({{"/Library/T/one", "same"}}), (Outcome{0, written}));
        EXPECT_EQ(facts("/Library/T/one").inode, inode);
        EXPECT_EQ(facts("/Library/T/one").mode, 0644u);
    });
}

TEST(FileWriter, RefusesUnsafeTargetsAndFoldersBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::string path;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"other bytes", [] { write_file("/Library/T/two", "old"); }, "/Library/T/two",
         "VT-D1-101-002-014"},
        {"symbolic link", [] { ::symlink("/etc/hostname", "/Library/T/two"); }, "/Library/T/two",
         "VT-D1-101-002-009"},
        {"hard link",
         [] {
             write_file("/Library/T/two", "new");
             ::link("/Library/T/two", "/Library/T/again");
         },
         "/Library/T/two", "VT-D1-101-002-010"},
        {"named pipe", [] { ::mkfifo("/Library/T/two", 0644); }, "/Library/T/two",
         "VT-D1-101-002-010"},
        {"other owner",
         [] {
             write_file("/Library/T/two", "new");
             ::chown("/Library/T/two", 65534, 65534);
         },
         "/Library/T/two", "VT-D1-101-002-011"},
        {"folder of another user", [] { make_folder("/Library/U", 0755, 65534, 65534); },
         "/Library/U/two", "VT-D1-101-002-002"},
        {"folder open to all", [] { make_folder("/Library/U", 0777); }, "/Library/U/two",
         "VT-D1-101-002-002"},
        {"folder open to group 20", [] { make_folder("/Library/U", 0775, 0, 20); },
         "/Library/U/two", "VT-D1-101-002-002"},
        {"linked folder", [] { ::symlink("/Library/T", "/Library/U"); }, "/Library/U/two",
         "VT-D1-101-002-007"},
        {"file as folder", [] { write_file("/Library/U", "x"); }, "/Library/U/two",
         "VT-D1-101-002-007"},
        {"dot component", [] {}, "/Library/./two", "VT-D1-101-002-005"},
        {"dot-dot component", [] {}, "/Library/T/../two", "VT-D1-101-002-005"},
        {"long component", [] {}, "/Library/" + std::string(256, 'n'), "VT-D1-101-002-005"},
        {"root alone", [] {}, "/", "VT-D1-101-002-008"},
        {"relative", [] {}, "Library/two", "VT-D1-101-002-004"},
        {"long path", [] {}, "/Library/" + std::string(1015, 'n'), "VT-D1-101-002-004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoria_test::private_root::run([&] {
            make_folder("/Library/T", 0755);
            c.setup();
            // The refused target is the second entry: the first is not written either.
            EXPECT_EQ(write_files({{"/Library/New/one", "1"}, {c.path, "new"}}), failed(c.code));
            EXPECT_FALSE(present("/Library/New/one"));
        });
    }
}

TEST(FileWriter, AcceptsStickyAndAdministratorFolders) {
    vantoria_test::private_root::run([] {
        make_folder("/Library/Sticky", 01777);
        make_folder("/Library/Admin", 0775, 0, 80);
        EXPECT_EQ(write_files({{"/Library/Sticky/a", "a"}, {"/Library/Admin/b", "b"}}),
                  (Outcome{0, written}));
        expect_root_file("/Library/Sticky/a", "a");
        expect_root_file("/Library/Admin/b", "b");
    });
}

TEST(FileWriter, ListLimitsAndRoot) {
    vantoria_test::private_root::run([] {
        Files many(65, {"/Library/T/x", "x"});
        EXPECT_EQ(write_files(many), failed("VT-D1-101-000-017"));
        EXPECT_EQ(remove_files(many), failed("VT-D1-105-000-024"));
        EXPECT_EQ(write_files({{"/Library/T/x", "x"}}, 65534), failed("VT-D1-101-000-018"));
        EXPECT_EQ(remove_files({{"/Library/T/x", "x"}}, 65534), failed("VT-D1-105-000-025"));
        EXPECT_FALSE(present("/Library/T"));
        EXPECT_EQ(write_files({}), (Outcome{0, written}));
        EXPECT_EQ(remove_files({}), (Outcome{0, removed}));
    });
}

TEST(FileWriter, LinkFailsWhenTheNameAppearsMeanwhile) {
    vantoria_test::private_root::run([] {
        make_folder("/Library/T", 0755);
        before_link = [] { write_file("/Library/T/one", "theirs"); };
        EXPECT_EQ(write_files({{"/Library/T/one", "ours"}}), failed("VT-D1-101-001-023"));
        before_link = nullptr;
        EXPECT_EQ(read_file("/Library/T/one"), "theirs");
        EXPECT_EQ(list_folder("/Library/T"), std::vector<std::string>{"one"});
    });
}

TEST(FileRemover, RemovesOnlyFilesThatStillHoldTheirBytes) {
    vantoria_test::private_root::run([] {
        Files files{{"/Library/T/one", "1"}, {"/Library/T/two", "2"}};
        ASSERT_EQ(write_files(files), (Outcome{0, written}));
        // A file already gone and a missing folder count as removed.
        Files all = files;
        all.push_back({"/Library/T/gone", "3"});
        all.push_back({"/Library/Missing/x", "4"});
        EXPECT_EQ(remove_files(all), (Outcome{0, removed}));
        EXPECT_EQ(list_folder("/Library/T"), std::vector<std::string>{});

        ASSERT_EQ(write_files(files), (Outcome{0, written}));
        write_file("/Library/T/changed", "mine!");
        EXPECT_EQ(remove_files({files[0], {"/Library/T/changed", "yours"}}),
                  failed("VT-D1-105-002-014"));
        ::symlink("/Library/T/two", "/Library/T/link");
        EXPECT_EQ(remove_files({files[0], {"/Library/T/link", "2"}}), failed("VT-D1-105-002-009"));
        EXPECT_EQ(list_folder("/Library/T"),
                  (std::vector<std::string>{"changed", "link", "one", "two"}));
    });
}
