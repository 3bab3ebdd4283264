// A library is known by its own registration record: with the real neighbours, no command acts
// on another library's folder, no library is installed inside another or inside the Trash, and
// a job that failed or was discarded leaves the library shown as its records and folder say.
// Each journey plants the user's own files beside and inside the libraries and compares every
// byte of /Users outside the commanded library's folder, and the Trash, before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/controller/real_services.hpp"

using namespace vantoria_test::real_services;

namespace {

namespace fs = std::filesystem;

const std::string renamed = libraries + "/Cordas-old";
const std::string account_folder = data_root + "/" + vantoria_devservice::ana_id;

// Another library: its own NICNT, and the user's own samples in it.
void plant_other_library(const std::string& folder) {
    fs::create_directories(folder + "/Samples");
    vantoria_test::write_file(folder + "/Metais.nicnt", vantoria_test::nicnt("Metais", "MET"));
    vantoria_test::write_file(folder + "/Samples/arco.wav", "o arco do usuário");
    vantoria_test::write_file(folder + "/Projeto.txt", "o projeto do usuário");
}

// Each command refused with `refusal`, changing no byte outside `own` and nothing in the Trash.
void each_refused(Page& page, std::initializer_list<Offered> commands, const std::string& own,
                  const std::string& refusal) {
    const auto before = bytes_outside(own);
    const auto in_trash = trashed();
    for (const Offered& command : commands) {
        EXPECT_EQ(run_offered(page, command, "error")["message"], refusal);
        EXPECT_EQ(bytes_outside(own), before);
        EXPECT_EQ(trashed(), in_trash);
    }
}

const std::string other_refusal(const std::string& folder) {
    return "Esta pasta contém outra biblioteca: Metais (" + folder + ")";
}

}  // namespace

// The user renamed the library's folder and put another library where it was: the library is
// missing, every command refuses the other library's folder naming it and changes nothing, and
// pointing the library at its renamed folder leads on; the other library is never touched.
TEST(LibraryIdentity, AnotherLibraryAtTheRecordedFolderIsNeverTakenForThisOne) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        fs::rename(library, renamed);
        plant_other_library(library);
        EXPECT_EQ(page.state()["missing"], Json::parse("[101]"));
        EXPECT_EQ(page.state()["installed"], Json::array());

        each_refused(page,
                     {repair_update, repair_backup, repair_clean, reinstall_clean, to_the_trash,
                      keep_folder},
                     renamed, other_refusal(library));
        // "Instalar" into the folder that holds the other library is refused before its
        // question.
        page.main.folders = {libraries};
        each_refused(page, {install_clean}, renamed, other_refusal(library));

        const auto before = bytes_outside(renamed);
        page.main.folders = {renamed};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(renamed);
        for (const Offered& command : {repair_update, repair_backup, repair_clean, reinstall_clean})
            run_offered(page, command, "done");
        run_offered(page, to_the_trash, "uninstalled");
        EXPECT_EQ(bytes_outside(renamed), before);
        // The Trash holds the library's own folder alone, once for each command that sent it.
        const auto names = trashed();
        EXPECT_EQ(names.size(), 3u);
        for (const std::string& name : names)
            EXPECT_TRUE(name.starts_with("Cordas-old")) << name;
    });
}

// "Instalar do Backup" refuses a copy of another library before anything is written, naming it;
// the library's own copy is installed.
TEST(LibraryIdentity, ABackupOfAnotherLibraryIsRefusedNamingTheLibraryItHolds) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        const std::string other = "/Users/Shared/Backups/Metais";
        plant_other_library(other);
        const auto before = bytes_outside("/nothing");
        page.main.folders = {other, libraries};
        EXPECT_EQ(page.job("backup", "error")["message"], other_refusal(other));
        EXPECT_EQ(bytes_outside("/nothing"), before);
        EXPECT_FALSE(present(xml));
        EXPECT_FALSE(present(product_record));
        EXPECT_FALSE(names(account_folder + "/installations.json", "Cordas"));

        page.install();
        const std::string copy = "/Users/Shared/Backups/Cordas";
        fs::copy(library, copy, fs::copy_options::recursive);
        run_offered(page, to_the_trash, "uninstalled");
        page.main.folders = {copy, libraries};
        EXPECT_EQ(page.job("backup", "done")["destination"], library);
        expect_registered_at(library);
    });
}

// No library lies inside another, or inside the Trash: such a destination is refused before
// anything is written, naming the other library; a library that holds another below it is
// neither repaired nor sent to the Trash, and the one inside is uninstalled on its own.
TEST(LibraryIdentity, NoLibraryIsInstalledInsideAnotherOrInsideTheTrash) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        const std::string other = libraries + "/Metais";
        plant_other_library(other);
        fs::create_directories(trash + "/files");
        const struct {
            std::string picked, refusal;
        } refused[] = {
            {other, "Este destino fica dentro de outra biblioteca: Metais (" + other + ")"},
            {other + "/Samples",
             "Este destino fica dentro de outra biblioteca: Metais (" + other + ")"},
            {trash + "/files", "Escolha um destino fora da Lixeira. (" + trash + "/files/Cordas)"},
        };
        for (const auto& pick : refused) {
            SCOPED_TRACE(pick.picked);
            const auto before = bytes_outside("/nothing");
            page.main.folders = {pick.picked};
            EXPECT_EQ(page.job("install", "error")["message"], pick.refusal);
            EXPECT_EQ(bytes_outside("/nothing"), before);
            EXPECT_FALSE(names(account_folder + "/installations.json", "Cordas"));
        }

        page.install();
        const std::string inner = library + "/Samples/Metais";
        fs::rename(other, inner);
        const std::string holds = "Este destino contém outra biblioteca: Metais (" + inner + ")";
        each_refused(page, {repair_update, repair_clean, reinstall_clean, to_the_trash}, inner,
                     holds);
        fs::rename(inner, other);
        run_offered(page, repair_update, "done");
        run_offered(page, to_the_trash, "uninstalled");
        EXPECT_TRUE(present(other + "/Metais.nicnt"));
        EXPECT_EQ(trashed(), std::vector<std::string>{"Cordas"});
    });
}

// A repair that fails on a folder the user closed, then "Cancelar instalação": the library is
// shown installed again, with its own commands, which run to their end.
TEST(LibraryIdentity, AFailedRepairThenDiscardedLeavesTheLibraryInstalledWithItsCommands) {
    as_user([](auto& service, auto keychain) {
        for (bool delete_downloads : {true, false}) {
            SCOPED_TRACE(delete_downloads);
            Page page(service, keychain);
            page.install();
            const std::string violino = library + "/Instruments/Violino.nki";
            vantoria_test::write_file(violino, "o violino mudado pelo usuário");
            ASSERT_EQ(::chmod((library + "/Instruments").c_str(), 0555), 0);
            const auto before = bytes_outside(library);
            Json failed = run_offered(page, repair_update, "error");
            EXPECT_EQ(failed["message"],
                      vantoria_core::os_error_text(EACCES) + " (" + violino + ")");
            EXPECT_EQ(page.state()["activationPending"], Json::parse("[101]"));
            ASSERT_EQ(::chmod((library + "/Instruments").c_str(), 0755), 0);

            auto events = page.run({{"action", "discardInstallation"},
                                    {"id", product},
                                    {"deleteDownloads", delete_downloads}});
            EXPECT_EQ(events.back()["type"], "installationDiscarded");
            Json state = page.state();
            EXPECT_EQ(state["installed"], Json::parse("[101]"));
            EXPECT_EQ(state["activationPending"], Json::array());
            EXPECT_EQ(state["unfinished"], Json::object());
            run_offered(page, repair_update, "done");
            expect_registered_at(library);
            EXPECT_EQ(bytes_outside(library), before);
            run_offered(page, to_the_trash, "uninstalled");
        }
    });
}
