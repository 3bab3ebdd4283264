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
constexpr uint32_t metais_id = 102;

// Ana owns Cordas and Metais, both served.
Json both_libraries() {
    return seed_serving({{product, "Cordas", "ABC"}, {metais_id, "Metais", "MET"}});
}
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
            // Folders typed in the picker that do not exist yet are refused before they are made.
            {other + "/Novo/Pasta",
             "Este destino fica dentro de outra biblioteca: Metais (" + other + ")"},
            {trash + "/files/Novo",
             "Escolha um destino fora da Lixeira. (" + trash + "/files/Novo/Cordas)"},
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

// A repair that fails on a folder the user closed, or on a volume remounted read-only, then
// "Cancelar instalação": the library is shown installed again, with its own commands, which run
// to their end once the folder is open again.
TEST(LibraryIdentity, AFailedRepairThenDiscardedLeavesTheLibraryInstalledWithItsCommands) {
    const std::string instruments = library + "/Instruments";
    const struct {
        const char* how;
        int error;
        std::function<bool()> close, open;
    } closings[] = {
        {"a folder closed to writing", EACCES,
         [&] { return ::chmod(instruments.c_str(), 0555) == 0; },
         [&] { return ::chmod(instruments.c_str(), 0755) == 0; }},
        {"a read-only volume", EROFS, [] { return RootHand::mount_read_only(library); },
         [] { return RootHand::unmount(library); }},
    };
    as_user([&](auto& service, auto keychain) {
        for (const auto& closing : closings) {
            for (bool delete_downloads : {true, false}) {
                SCOPED_TRACE(std::string(closing.how) +
                             (delete_downloads ? ", downloads deleted" : ", downloads kept"));
                Page page(service, keychain);
                page.install();
                const std::string violino = instruments + "/Violino.nki";
                vantoria_test::write_file(violino, "o violino mudado pelo usuário");
                ASSERT_TRUE(closing.close());
                const auto before = bytes_outside(library);
                Json failed = run_offered(page, repair_update, "error");
                EXPECT_EQ(failed["message"],
                          vantoria_core::os_error_text(closing.error) + " (" + violino + ")");
                EXPECT_EQ(page.state()["activationPending"], Json::parse("[101]"));
                ASSERT_TRUE(closing.open());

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
        }
    });
}

// Another installed library, moved by the user to where this one's records point, is refused by
// every command of this one, naming it; pointing this library at its renamed folder leads on,
// then the other can be pointed at its new place, and no command of this one touches it.
TEST(LibraryIdentity, AnInstalledLibraryAtTheRecordedFolderIsNeverTakenForThisOne) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            page.install();
            const std::string metais = "/Users/Shared/Outros/Metais";
            page.main.folders = {folder_of(metais)};
            EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"], "done");
            fs::rename(library, renamed);
            fs::rename(metais, library);
            EXPECT_EQ(page.state()["missing"], Json::parse("[101,102]"));

            const std::initializer_list<Offered> refused = {repair_update, repair_backup,
                                                            repair_clean,  reinstall_clean,
                                                            to_the_trash,  keep_folder};
            each_refused(page, refused, renamed, other_refusal(library));
            // The other library is pointed at its new place once this one's records leave it.
            page.main.folders = {library};
            EXPECT_EQ(page.run({{"action", "relocate"}, {"id", metais_id}}).back()["message"],
                      "Este destino fica dentro de outra biblioteca: Cordas (" + library + ")");

            const auto before = bytes_outside(renamed);
            page.main.folders = {renamed};
            page.job("relocate", "referenceUpdated");
            expect_registered_at(renamed);
            page.main.folders = {library};
            EXPECT_EQ(page.run({{"action", "relocate"}, {"id", metais_id}}).back()["type"],
                      "referenceUpdated");
            for (const Offered& command : {repair_update, repair_clean})
                run_offered(page, command, "done");
            run_offered(page, to_the_trash, "uninstalled");
            EXPECT_EQ(bytes_outside(renamed), before);
            EXPECT_EQ(page.state()["installed"], Json::parse("[102]"));
            EXPECT_EQ(references::registered_path("Metais")->folder, library);
        },
        {}, both_libraries);
}

// A library whose repair failed stays registered while another library is uninstalled or
// relocated (the account keeps the libraries it lists, not those the page shows): once its job
// is discarded it is shown installed, with its commands.
TEST(LibraryIdentity, AnotherLibrarysCommandKeepsALibraryWithAJobUnderWayRegistered) {
    as_user(
        [](auto& service, auto keychain) {
            for (const char* other_command : {"uninstall", "relocate"}) {
                SCOPED_TRACE(other_command);
                Page page(service, keychain);
                const std::string metais = "/Users/Shared/Outros/Metais";
                page.main.folders = {folder_of(metais)};
                EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"],
                          "done");
                page.install();
                vantoria_test::write_file(metais + "/Instruments/Violino.nki", "o violino mudado");
                vantoria_devservice::Fault cut;
                cut.op = "chunk";
                cut.product = metais_id;
                cut.status = 503;
                cut.body = R"({"error":"Transferência interrompida."})";
                service.script(cut);
                answer_with(page, repair_update.answers, false);
                EXPECT_EQ(page.run({{"action", "repair"}, {"id", metais_id}}).back()["type"],
                          "error");
                EXPECT_EQ(page.state()["activationPending"], Json::parse("[102]"));

                if (other_command == std::string("relocate")) {
                    move_library();
                    page.main.folders = {moved};
                    page.job("relocate", "referenceUpdated");
                    page.main.folders = {};
                }
                run_offered(page, keep_folder, "uninstalled");
                auto events = page.run({{"action", "discardInstallation"},
                                        {"id", metais_id},
                                        {"deleteDownloads", true}});
                EXPECT_EQ(events.back()["type"], "installationDiscarded");
                EXPECT_EQ(page.state()["installed"], Json::parse("[102]"));
                answer_with(page, repair_update.answers, false);
                EXPECT_EQ(page.run({{"action", "repair"}, {"id", metais_id}}).back()["type"],
                          "done");
                answer_with(page, {}, true);
                EXPECT_EQ(page.run({{"action", "uninstall"}, {"id", metais_id}}).back()["type"],
                          "uninstalled");
                if (other_command == std::string("relocate")) fs::remove_all(folder_of(moved));
            }
        },
        {}, both_libraries);
}

// A library whose folder went away is installed from zero into a folder made at the place its
// records name: the old records, which no longer name a folder holding the library, block
// nothing.
TEST(LibraryIdentity, ALibraryInstalledAgainWhereItsOldFolderWasIsNotBlockedByItsOldRecords) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        move_library();
        EXPECT_EQ(page.state()["missing"], Json::parse("[101]"));
        page.main.folders = {library};
        EXPECT_EQ(page.job("install", "done")["destination"], library + "/Cordas");
        expect_registered_at(library + "/Cordas");
        EXPECT_TRUE(present(moved + "/Cordas.nicnt"));
    });
}

// An unfinished installation whose folder the user took away, another library put in its
// place: discarding it with its downloads removes none of the other library's files, also those
// whose path and bytes are the ones the download made.
TEST(LibraryIdentity, DiscardedDownloadsNeverTakeAnotherLibrarysFiles) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            const std::string metais = "/Users/Shared/Outros/Metais";
            page.main.folders = {folder_of(metais)};
            EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"], "done");
            vantoria_devservice::Fault cut;
            cut.op = "chunk";
            cut.product = product;
            cut.file = 3;
            cut.status = 503;
            cut.body = R"({"error":"Transferência interrompida."})";
            service.script(cut);
            page.main.folders = {libraries};
            page.job("install", "error");
            ASSERT_TRUE(present(library + "/Samples/arco.wav"));
            fs::rename(library, renamed);
            fs::rename(metais, library);

            const auto before = bytes_outside(renamed);
            auto events = page.run(
                {{"action", "discardInstallation"}, {"id", product}, {"deleteDownloads", true}});
            EXPECT_EQ(events.back()["type"], "installationDiscarded");
            EXPECT_EQ(bytes_outside(renamed), before);
        },
        {}, both_libraries);
}
