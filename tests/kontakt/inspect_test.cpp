#include "desktop/src/kontakt/inspect.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/src/registration/product_hints.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_desktop;
using vantoria_test::TempDir;
namespace private_root = vantoria_test::private_root;

namespace {

std::string nicnt(const std::string& extra = "") {
    return std::string("\x2F\x00\x00\x00NI", 6) +
           "<ProductHints>\n  <Product>\n    <Name>My Library</Name>\n    <HU>ABC</HU>\n"
           "    <JDX>xyz</JDX>\n" +
           extra + "  </Product>\n</ProductHints>" + std::string("\x00\xFF", 2);
}

void make_folders(const std::string& path) {
    ASSERT_EQ(::system(("mkdir -p '" + path + "'").c_str()), 0);
}

std::string error_of(const std::string& folder, const std::string& fallback = "1.0.0") {
    auto record = kontakt::inspect(folder, fallback);
    return record ? "ok" : record.error().text();
}

}  // namespace

TEST(Inspect, BuildsTheRecordFromTheOneNicnt) {
    TempDir dir;
    std::string library = dir / "My Library";
    make_folders(library + "/Instruments");
    vantoria_test::write_file(library + "/My Library.nicnt", nicnt());
    auto record = MUST(kontakt::inspect(library, "1.0.0"));
    EXPECT_EQ(record.name, "My Library");
    EXPECT_EQ(record.hu, "ABC");
    EXPECT_EQ(record.jdx, "xyz");
    EXPECT_EQ(record.contentVersion, "1.0.0");
    EXPECT_EQ(record.library, library);
    EXPECT_EQ(record.hfs, MUST(vantoria_privileged::kontakt::hfs(library)));
    EXPECT_TRUE(
        record.xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductHints>"));
    EXPECT_EQ(MUST(vantoria_core::registration::parse(record.xml)).hu, "ABC");
    EXPECT_EQ(MUST(kontakt::nicnt_bytes(library)), nicnt());

    vantoria_test::write_file(library + "/My Library.nicnt",
                              nicnt("    <ContentVersion>2.1.0</ContentVersion>\n"));
    EXPECT_EQ(MUST(kontakt::inspect(library, "9.9")).contentVersion, "2.1.0");
    EXPECT_TRUE(kontakt::inspect(library, "not a version"));
    vantoria_test::write_file(library + "/My Library.nicnt", nicnt());
    EXPECT_EQ(error_of(library, "not a version"), "Versão do conteúdo inválida");
}

TEST(Inspect, SearchesFourLevelsAndNeverFollowsLinks) {
    TempDir dir;
    std::string library = dir / "lib";
    const std::string one = "A biblioteca precisa conter exatamente um NICNT. (" + library + ")";
    make_folders(library + "/a/b/c/d/e");
    vantoria_test::write_file(library + "/a/b/c/d/e/deep.nicnt", nicnt());
    EXPECT_EQ(error_of(library), one);
    vantoria_test::write_file(library + "/a/b/c/d/LIBRARY.NICNT", nicnt());
    EXPECT_EQ(error_of(library), "ok");

    vantoria_test::write_file(dir / "outside.nicnt", nicnt());
    make_folders(dir / "elsewhere");
    vantoria_test::write_file(dir / "elsewhere/other.nicnt", nicnt());
    ASSERT_EQ(::symlink((dir / "outside.nicnt").c_str(), (library + "/x.nicnt").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (library + "/linked").c_str()), 0);
    make_folders(library + "/.nicnt");
    vantoria_test::write_file(library + "/a/.nicnt", "no extension");
    EXPECT_EQ(error_of(library), "ok");

    make_folders(library + "/Backup");
    vantoria_test::write_file(library + "/Backup/copy.nicnt", nicnt());
    EXPECT_EQ(error_of(library), one);
    ::unlink((library + "/Backup/copy.nicnt").c_str());

    std::vector<std::string> found;
    MUST(kontakt::find_nicnt(library, 0, found));
    EXPECT_EQ(found, std::vector<std::string>{library + "/a/b/c/d/LIBRARY.NICNT"});
    EXPECT_FALSE(kontakt::find_nicnt(dir / "missing", 0, found));
}

TEST(Inspect, ReadsTheNicntSafelyAndPassesOnItsFaults) {
    TempDir dir;
    std::string library = dir / "lib";
    make_folders(library);
    vantoria_test::write_file(library + "/l.nicnt", nicnt());
    ASSERT_EQ(::link((library + "/l.nicnt").c_str(), (dir / "second").c_str()), 0);
    EXPECT_EQ(error_of(library), "Arquivo compartilhado foi preservado.");
    ::unlink((dir / "second").c_str());

    vantoria_test::write_file(library + "/l.nicnt", "binary without hints");
    EXPECT_EQ(error_of(library), "ProductHints não encontrado no NICNT. (" + library + ")");
    vantoria_test::write_file(library + "/l.nicnt",
                              "<ProductHints><Product><Name>CON</Name></Product></ProductHints>");
    EXPECT_EQ(error_of(library), "Nome da biblioteca inválido no NICNT. (" + library + ")");
    EXPECT_EQ(error_of("relative/lib"),
              std::string(std::strerror(ENOENT)) + " (os error 2) (relative/lib)");
}

namespace {

std::string library_check(const std::string& folder) {
    auto checked = kontakt::library_at_top(
        folder, [](const std::string&, const vantoria_core::registration::Hints& h) {
            return h.hu == "ABC";
        });
    return checked ? "ok" : checked.error().text();
}

}  // namespace

// A library's own folder holds its NICNT at the top; a folder that holds libraries deeper is
// refused naming where they lie (ours first), and nothing is reached through a link.
TEST(Inspect, ALibraryFolderHoldsItsNicntAtTheTop) {
    TempDir dir;
    const std::string parent = dir / "Moved";
    make_folders(parent + "/Cordas/Instruments");
    make_folders(parent + "/Outra");
    make_folders(parent + "/Vazia/a");
    make_folders(parent + "/Duas");
    vantoria_test::write_file(parent + "/Cordas/Cordas.nicnt", nicnt());
    vantoria_test::write_file(parent + "/Outra/Outra.nicnt",
                              std::string("\x2F\x00\x00\x00NI", 6) +
                                  "<ProductHints><Product><Name>Outra</Name><HU>DEF</HU>"
                                  "<JDX>q</JDX></Product></ProductHints>");
    vantoria_test::write_file(parent + "/Duas/a.nicnt", nicnt());
    vantoria_test::write_file(parent + "/Duas/b.NICNT", nicnt());
    ASSERT_EQ(::symlink((parent + "/Cordas").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((parent + "/Cordas/Cordas.nicnt").c_str(),
                        (parent + "/Vazia/linked.nicnt").c_str()),
              0);
    const std::string deeper =
        "Esta pasta não é a pasta da biblioteca. Escolha a pasta onde ela foi encontrada (";
    const struct {
        std::string folder, expected;
    } cases[] = {
        {parent + "/Cordas", "ok"},
        {parent + "/Cordas/", "ok"},
        {parent + "/Cordas/Instruments",
         "Esta pasta não contém o NICNT de uma biblioteca. (" + parent + "/Cordas/Instruments)"},
        {parent + "/Vazia",
         "Esta pasta não contém o NICNT de uma biblioteca. (" + parent + "/Vazia)"},
        {parent + "/Duas",
         "A biblioteca precisa conter exatamente um NICNT. (" + parent + "/Duas)"},
        {parent + "/Outra", "ok"},
        {dir / "missing", "Pasta não encontrada. (" + (dir / "missing") + ")"},
        {dir / "link",
         "Escolha uma pasta real, sem links ou redirecionamentos. (" + (dir / "link") + ")"},
        {parent + "/Cordas/Cordas.nicnt",
         "Escolha uma pasta real, sem links ou redirecionamentos. (" + parent +
             "/Cordas/Cordas.nicnt)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(library_check(c.folder), c.expected);
    }
    // Ours among several, then all of them when none is ours.
    EXPECT_EQ(library_check(parent), deeper + parent + "/Cordas)");
    ::unlink((parent + "/Duas/a.nicnt").c_str());
    ::unlink((parent + "/Duas/b.NICNT").c_str());
    EXPECT_EQ(library_check(dir.path()), deeper + parent + "/Cordas)");
    vantoria_test::write_file(parent + "/Cordas/Cordas.nicnt", "not ours");
    EXPECT_EQ(library_check(parent), deeper + parent + "/Cordas, " + parent + "/Outra)");
}

// What the system refuses names the file or folder it concerns, the one closest to the fault,
// and names it once however many layers pass the failure on.
TEST(Inspect, AFolderThatCannotBeReadIsNamedOnce) {
    private_root::run([] {
        ::mkdir("/Library/Closed", 0700);
        ::mkdir("/Library/Open", 0755);
        ::mkdir("/Library/Open/Locked", 0700);
        vantoria_test::write_file("/Library/Open/record.json", "{}");
        auto user = private_root::make_user("/Users/vt");
        private_root::run_as(user, [] {
            const std::string denied = vantoria_core::os_error_text(EACCES);
            const struct {
                std::string folder, expected;
            } cases[] = {
                {"/Library/Closed", denied + " (/Library/Closed)"},
                // No NICNT at the top: the search below meets the closed folder.
                {"/Library/Open", denied + " (/Library/Open/Locked)"},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.folder);
                EXPECT_EQ(library_check(c.folder), c.expected);
            }
            EXPECT_EQ(kontakt::set_aside("/Library/Open/record.json").error().text(),
                      denied + " (/Library/Open/record.json)");
        });
    });
}

TEST(Inspect, NamingAddsTheFileUnlessTheSystemsFailureNamesItAlready) {
    using vantoria_core::Error;
    const std::string denied = vantoria_core::os_error_text(EACCES);
    const struct {
        Error failure;
        std::string expected;
    } cases[] = {
        {"Cadastro inválido", "Cadastro inválido (/a/b.json)"},
        {Error::os(EACCES), denied + " (/a/b.json)"},
        {Error::os(EACCES, "/a/b.json"), denied + " (/a/b.json)"},
        {Error::os(EACCES, "/a/inner (1).json"), denied + " (/a/inner (1).json)"},
        {Error::os(EACCES, "/x.json").retold("Falha: "), "Falha: " + denied + " (/x.json)"},
        // A text that looks like a failure of the system is only a text.
        {denied + " (/x.json)", denied + " (/x.json) (/a/b.json)"},
        {"Cadastro inválido (/x.json)", "Cadastro inválido (/x.json) (/a/b.json)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.text());
        const Error named = kontakt::naming(c.failure, "/a/b.json");
        EXPECT_EQ(named.text(), c.expected);
        EXPECT_EQ(named.kind(), c.failure.kind());
    }
}
