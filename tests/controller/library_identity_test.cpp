// A library is known by its own registration record: with the real neighbours, no command acts
// on another library's folder, no library is installed inside another or inside the Trash, and
// a job that failed or was discarded leaves the library shown as its records and folder say.
// Each journey plants the user's own files beside and inside the libraries and compares every
// byte of /Users outside the commanded library's folder, and the Trash, before and after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "core/src/encoding/base64.hpp"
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

// The installation into the libraries' folder (or another), its download cut at the library's
// fourth file.
void install_cut_short(vantoria_devservice::DevService& service, Page& page,
                       const std::string& destination = libraries) {
    vantoria_devservice::Fault cut;
    cut.op = "chunk";
    cut.product = product;
    cut.file = 3;
    cut.status = 503;
    cut.body = R"({"error":"Transferência interrompida."})";
    service.script(cut);
    page.main.folders = {destination};
    page.job("install", "error");
}

// "Instalar do Backup" from `copy` installs the library into the libraries' folder.
void installed_from(Page& page, const std::string& copy) {
    page.main.folders = {copy, libraries};
    EXPECT_EQ(page.job("backup", "done")["destination"], library);
    expect_registered_at(library);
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
        installed_from(page, copy);
    });
}

// No library lies inside another, or inside the Trash: such a destination is refused before
// anything is written, naming the other library; a library that holds another below it is not
// sent to the Trash with it.
TEST(LibraryIdentity, NoLibraryIsInstalledInsideAnotherOrInsideTheTrash) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        const std::string other = libraries + "/Metais";
        plant_other_library(other);
        fs::create_directories(trash + "/files");
        // The Trash reached by another path.
        const std::string bound = "/Users/Shared/Lixo";
        fs::create_directories(bound);
        ASSERT_TRUE(RootHand::bind(trash, bound));
        const struct {
            std::string picked, refusal;
        } refused[] = {
            {bound + "/files", "Escolha um destino fora da Lixeira. (" + bound + "/files/Cordas)"},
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
        ASSERT_TRUE(RootHand::unmount(bound));

        page.install();
        const std::string inner = library + "/Samples/Metais";
        fs::rename(other, inner);
        const std::string holds =
            "A pasta desta biblioteca contém outra biblioteca: Metais (" + inner + ")";
        each_refused(page, {repair_clean, reinstall_clean, to_the_trash}, inner, holds);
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
            install_cut_short(service, page);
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

namespace {

// Another library's NICNT cut short: its hints cannot be read.
void damage_nicnt(const std::string& file) {
    const std::string bytes = vantoria_test::read_file(file);
    vantoria_test::write_file(file, bytes.substr(0, bytes.size() / 3));
}

// Kontakt's system-wide list of another library, naming `folder` as its own.
bool register_other_at(const std::string& folder) {
    return RootHand::write("/Library/Preferences/com.native-instruments.Metais.plist",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                           "<dict><key>ContentDir</key><string>" +
                               folder +
                               "</string><key>HU</key><string>MET</string></dict></plist>\n");
}

std::string unreadable_refusal(const std::string& nicnt, const std::string& folder) {
    return "O NICNT desta pasta não pôde ser lido e não é desta biblioteca: " + nicnt + " (" +
           folder + ")";
}

// The entries that differ between two snapshots, for a readable failure.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::vector<std::string> paths;
    for (const auto& [path, digest] : before)
        if (!after.contains(path) || after.at(path) != digest) paths.push_back(path);
    for (const auto& [path, digest] : after)
        if (!before.contains(path)) paths.push_back(path);
    return paths;
}

// Each command refused with `refusal`, changing no byte of /Users or /Library; `picked` is
// what the folder picker answers each of them.
void each_refused_untouched(Page& page, std::initializer_list<Offered> commands,
                            const std::string& refusal,
                            const std::vector<std::string>& picked = {}) {
    const auto before = every_byte();
    for (const Offered& command : commands) {
        page.main.folders.assign(picked.begin(), picked.end());
        EXPECT_EQ(run_offered(page, command, "error")["message"], refusal);
        EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});
    }
}

}  // namespace

// A NICNT that cannot be read is this library's own, damaged, only where nothing says it is
// another's: at the recorded folder or at the folder "Instalar" picks, another library's damaged
// NICNT (by its file name, or by Kontakt's records of another library naming the folder) is
// refused by every command, naming the folder and that NICNT, and nothing changes; the way on
// is pointing the library at its own folder.
TEST(LibraryIdentity, ADamagedNicntOfAnotherLibraryIsNeverTakenForThisOne) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        fs::rename(library, renamed);
        plant_other_library(library);
        damage_nicnt(library + "/Metais.nicnt");
        EXPECT_EQ(page.state()["missing"], Json::parse("[101]"));
        each_refused_untouched(page,
                               {repair_update, repair_backup, repair_clean, reinstall_clean,
                                to_the_trash, keep_folder},
                               unreadable_refusal("Metais.nicnt", library));
        page.main.folders = {renamed};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(renamed);
        EXPECT_EQ(vantoria_test::read_file(library + "/Samples/arco.wav"), "o arco do usuário");
        run_offered(page, to_the_trash, "uninstalled");

        // No record of this library at all: "Instalar" into the folder of the other library.
        const struct {
            const char* how;
            std::string nicnt;
            std::function<void()> mark;
        } others[] = {
            {"named after another library", "Metais.nicnt", [] {}},
            {"named after this one, the folder Kontakt's records give another library",
             "Cordas.nicnt", [] { ASSERT_TRUE(register_other_at(library)); }},
        };
        for (const auto& other : others) {
            SCOPED_TRACE(other.how);
            fs::remove_all(library);
            plant_other_library(library);
            fs::rename(library + "/Metais.nicnt", library + "/" + other.nicnt);
            damage_nicnt(library + "/" + other.nicnt);
            other.mark();
            each_refused_untouched(page,
                                   {install_clean, {"install", {"Atualizar arquivos diferentes"}}},
                                   unreadable_refusal(other.nicnt, library), {libraries});
        }
    });
}

// "Instalar do Backup" checks the picked copy again at every step that acts: a copy the user
// swapped for another library's while the destination picker or a question was open is refused,
// naming it, before anything is written, whether that library is installed here or not; the
// installed one keeps its records and its commands.
TEST(LibraryIdentity, ACopySwappedWhileAQuestionIsOpenIsRefusedWithNothingChanged) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            const std::string metais = "/Users/Shared/Outros/Metais";
            page.main.folders = {folder_of(metais)};
            EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"], "done");
            page.install();
            const std::string copy = "/Users/Shared/Backups/Cordas";
            fs::create_directories(folder_of(copy));
            fs::copy(library, copy, fs::copy_options::recursive);
            const std::string pristine = "/Users/Shared/Intacta/Cordas";
            fs::create_directories(folder_of(pristine));
            fs::copy(library, pristine, fs::copy_options::recursive);
            run_offered(page, to_the_trash, "uninstalled");
            const std::string stranger = "/Users/Shared/Backups/Estranha";
            plant_other_library(stranger);

            std::map<std::string, std::string> before;
            // The copy becomes another library's, and the snapshot is taken once it has.
            auto swap_for = [&](const std::string& other) {
                return [&, other] {
                    fs::remove_all(copy);
                    fs::copy(other, copy, fs::copy_options::recursive);
                    before = every_byte();
                };
            };
            const struct {
                const char* how;
                std::string other;
                bool while_picking;  // else while "Esta biblioteca já existe no destino" is open
            } swaps[] = {
                {"installed, while the destination is picked", metais, true},
                {"not installed, while the destination is picked", stranger, true},
                {"installed, while the existing folder's question is open", metais, false},
            };
            for (const auto& swap : swaps) {
                SCOPED_TRACE(swap.how);
                fs::remove_all(library);
                if (!swap.while_picking) fs::copy(copy, library, fs::copy_options::recursive);
                auto act = swap_for(swap.other);
                int picks = 0;  // the copy, then the destination
                page.main.picking = [&](const std::string&) {
                    if (++picks == 2 && swap.while_picking) act();
                };
                page.main.answer = [&](const Json& event) -> std::optional<Json> {
                    const auto offered = vantoria_test::labels(event);
                    const bool existing =
                        std::ranges::find(offered, "Instalação limpa") != offered.end();
                    if (existing && !swap.while_picking) act();
                    return vantoria_test::choice_labelled(
                        event,
                        existing ? "Atualizar arquivos diferentes" : "Substituir sem backup");
                };
                page.main.folders = {copy, libraries};
                EXPECT_EQ(page.job("backup", "error")["message"], other_refusal(copy));
                EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});
                page.main.picking = {};
                EXPECT_EQ(references::registered_path("Metais")->folder, metais);
                answer_with(page, repair_update.answers, false);
                EXPECT_EQ(page.run({{"action", "repair"}, {"id", metais_id}}).back()["type"],
                          "done");
                fs::remove_all(copy);
                fs::copy(pristine, copy, fs::copy_options::recursive);
            }
            fs::remove_all(library);
            installed_from(page, copy);
        },
        {}, both_libraries);
}

// A copy holding another library below its top is refused before anything is written, naming
// that library and its folder: no job record, no recorded folder, nothing pending, also after a
// restart.
TEST(LibraryIdentity, ABackupHoldingAnotherLibraryBelowIsRefusedBeforeAnythingIsWritten) {
    as_user([](auto& service, auto keychain) {
        const std::string copy = "/Users/Shared/Backups/Cordas";
        {
            Page page(service, keychain);
            page.install();
            fs::create_directories(folder_of(copy));
            fs::copy(library, copy, fs::copy_options::recursive);
            run_offered(page, to_the_trash, "uninstalled");
        }
        const std::string inner = copy + "/Extras/Metais";
        plant_other_library(inner);
        for (bool restarted : {false, true}) {
            SCOPED_TRACE(restarted ? "after a restart" : "at once");
            Page page(service, keychain);
            const auto before = every_byte();
            page.main.folders = {copy, libraries};
            EXPECT_EQ(page.job("backup", "error")["message"],
                      "Esta cópia contém outra biblioteca: Metais (" + inner + ")");
            EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});
            const Json state = page.state();
            EXPECT_EQ(state["installed"], Json::array());
            EXPECT_EQ(state["activationPending"], Json::array());
            EXPECT_EQ(state["unfinished"], Json::object());
        }
    });
}

// A library the user put inside an installed one (its own older copy, another library's copy)
// is left alone: the commands that keep the folder (repair's update, uninstalling with the
// folder kept, installing over it, relocation) go on without touching it, and those that would
// move the whole folder to the Trash are refused naming it, with nothing changed.
TEST(LibraryIdentity, ALibraryInsideAnInstalledOneIsLeftAloneByTheCommandsThatKeepTheFolder) {
    const struct {
        const char* how;
        std::string inner, name;
        std::function<void()> plant;
    } insides[] = {
        {"its own older copy", library + "/Antiga/Cordas", "Cordas",
         [] {
             fs::copy(library, "/Users/Shared/Cordas-antiga", fs::copy_options::recursive);
             fs::create_directories(library + "/Antiga");
             fs::rename("/Users/Shared/Cordas-antiga", library + "/Antiga/Cordas");
         }},
        {"another library's copy", library + "/Samples/Metais", "Metais",
         [] {
             plant_other_library(library + "/Samples/Metais");
             fs::rename(library + "/Samples/Metais/Samples/arco.wav",
                        library + "/Samples/Metais/Samples/sopro.wav");
         }},
    };
    as_user([&](auto& service, auto keychain) {
        for (const auto& inside : insides) {
            SCOPED_TRACE(inside.how);
            Page page(service, keychain);
            page.install();
            inside.plant();
            const auto inner_bytes = tree(inside.inner);
            each_refused_untouched(page, {repair_clean, reinstall_clean, to_the_trash},
                                   "A pasta desta biblioteca contém outra biblioteca: " +
                                       inside.name + " (" + inside.inner + ")");
            for (const Offered& command : {repair_update, repair_backup})
                run_offered(page, command, "done");
            run_offered(page, keep_folder, "uninstalled");
            EXPECT_EQ(page.state()["installed"], Json::array());
            page.main.folders = {libraries};
            run_offered(page,
                        {"install", {"Atualizar arquivos diferentes", "Substituir sem backup"}},
                        "done");
            EXPECT_EQ(tree(inside.inner), inner_bytes);

            move_library();
            const std::string moved_inner = moved + inside.inner.substr(library.size());
            page.main.folders = {moved};
            page.job("relocate", "referenceUpdated");
            expect_registered_at(moved);
            run_offered(page, repair_update, "done");
            EXPECT_EQ(tree(moved_inner), inner_bytes);
            fs::remove_all(moved_inner);
            run_offered(page, to_the_trash, "uninstalled");
            EXPECT_EQ(trashed(), std::vector<std::string>{"Cordas"});
            fs::remove_all(trash);
        }
    });
}

// An unfinished installation whose folder now holds the library only deeper is refused by
// "Continuar instalação" with the way on its card offers ("Cancelar instalação"), not with
// the relocation that card does not offer; discarding it leads on.
TEST(LibraryIdentity, AnUnfinishedInstallationRefusedPointsToTheCommandItsCardOffers) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        install_cut_short(service, page);
        ASSERT_TRUE(present(library + "/Cordas.nicnt"));
        fs::create_directories(library + "/Sub");
        fs::rename(library + "/Cordas.nicnt", library + "/Sub/Cordas.nicnt");

        const auto before = every_byte();
        EXPECT_EQ(page.job("configure", "error")["message"],
                  "A pasta desta instalação não é a pasta desta biblioteca. Clique em “Cancelar "
                  "instalação” para recomeçar. (" +
                      library + ")");
        EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});
        auto events = page.run(
            {{"action", "discardInstallation"}, {"id", product}, {"deleteDownloads", false}});
        EXPECT_EQ(events.back()["type"], "installationDiscarded");
    });
}

// ---- what the random journey found ----------------------------------------------------------

namespace {

// The download's own temporaries left below `folder`.
std::vector<std::string> partials_below(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".vt-download-"))
            found.push_back(entry.path());
    return found;
}

}  // namespace

// A download cut short, discarded with its downloads kept, and its folder then made read-only:
// the installation into another folder cannot take away the partial file left there, and says
// so naming that folder, never the temporary; with the folder writable again it installs.
TEST(LibraryIdentity, ATemporaryThatCannotGoIsToldByTheFolderItLiesIn) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        install_cut_short(service, page);
        auto events = page.run(
            {{"action", "discardInstallation"}, {"id", product}, {"deleteDownloads", false}});
        EXPECT_EQ(events.back()["type"], "installationDiscarded");
        const auto left = partials_below(library);
        ASSERT_FALSE(left.empty());
        const std::string closed = folder_of(left.front());
        ASSERT_TRUE(RootHand::mount_read_only(closed));

        const std::string elsewhere = "/Users/Shared/Nova";
        page.main.folders = {elsewhere};
        EXPECT_EQ(page.job("install", "error")["message"],
                  vantoria_core::os_error_text(EROFS) + " (" + closed + ")");
        ASSERT_TRUE(RootHand::unmount(closed));
        const Json state = page.state();
        const auto unfinished = state["unfinished"].value(std::to_string(product), Json());
        page.main.folders = {elsewhere};
        page.job(unfinished.is_object() ? unfinished["command"].get<std::string>() : "install",
                 "done");
        EXPECT_EQ(partials_below(library), std::vector<std::string>{});
    });
}

// The page's refresh looks for a library whose recorded folder is gone where Kontakt's records
// register it, and records only a folder that holds it: another maker's library of the same name
// there is not taken, installations.json is left as it was, and the library shows missing.
TEST(LibraryIdentity, TheRefreshRecordsOnlyAFolderThatHoldsTheLibrary) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        fs::rename(library, renamed);
        fs::copy(renamed, library, fs::copy_options::recursive);
        vantoria_test::write_file(library + "/Cordas.nicnt",
                                  vantoria_test::nicnt("Cordas", "OUT", "zzz"));
        const std::string installations = account_folder + "/installations.json";
        vantoria_test::write_file(
            installations, Json{{std::to_string(product), "/Users/Shared/Outra/Cordas"}}.dump());
        const std::string before = text_of(installations);

        const Json state = page.state();
        EXPECT_EQ(text_of(installations), before);
        EXPECT_EQ(state["missing"], Json::array({product}));
        EXPECT_EQ(state["installed"], Json::array());
    });
}

// ---- Two accounts on one computer ----------------------------------------------------------
// Kontakt's records, the artwork and the download records of a library are the computer's: the
// accounts share them, and each account's commands act on its own installation only.
namespace {

const std::string elsewhere = "/Users/Shared/Outros";

// Ana and Bruno own Cordas and Metais.
Json two_accounts() {
    Json seed = both_libraries();
    Json& bruno = seed["accounts"][1];
    bruno["verify"] = false;
    bruno["owned"] = seed["accounts"][0]["owned"];
    return seed;
}

void sign_in_as(Page& page, const std::string& email, const std::string& password) {
    page.run({{"action", "logout"}});
    EXPECT_EQ(
        page.run({{"action", "login"}, {"email", email}, {"password", password}}).back()["type"],
        "state");
}

}  // namespace

// The artwork is the library's, not an account's: Bruno installs Cordas at a folder of his own
// while Ana's installation of it stands, and the artwork follows Kontakt's records to his
// folder; Metais installs for him beside it, and Ana's repair brings the artwork back to hers.
TEST(LibraryIdentity, TheArtworkOfALibraryFollowsItsInstallationWhicheverAccountMadeIt) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            page.install();
            sign_in_as(page, "bruno@example.com", "senha-bruno");
            page.main.folders = {elsewhere};
            EXPECT_EQ(page.job("install", "done")["destination"], elsewhere + "/Cordas");
            EXPECT_TRUE(names(owners, elsewhere + "/Cordas"));
            page.main.folders = {elsewhere};
            EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"], "done");

            sign_in_as(page, "ana@example.com", "senha-ana");
            run_offered(page, repair_update, "done");
            EXPECT_TRUE(names(owners, library));
        },
        {}, two_accounts);
}

// Discarding an unfinished installation with its downloads touches only the signed-in
// account's installation: Bruno's download of the same library, into a folder of his own, keeps
// every byte and its records.
TEST(LibraryIdentity, DiscardingDownloadsLeavesAnotherAccountsInstallationAlone) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            install_cut_short(service, page);
            sign_in_as(page, "bruno@example.com", "senha-bruno");
            install_cut_short(service, page, elsewhere);
            ASSERT_TRUE(present(elsewhere + "/Cordas/Cordas.nicnt"));

            sign_in_as(page, "ana@example.com", "senha-ana");
            const auto before = bytes_outside(library);
            const std::string receipt = text_of(data_root + "/direct-download-101.json");
            EXPECT_TRUE(receipt.find(elsewhere + "/Cordas") != std::string::npos);
            auto events = page.run(
                {{"action", "discardInstallation"}, {"id", product}, {"deleteDownloads", true}});
            EXPECT_EQ(events.back()["type"], "installationDiscarded");
            EXPECT_EQ(changed(before, bytes_outside(library)), std::vector<std::string>{});
            EXPECT_EQ(text_of(data_root + "/direct-download-101.json"), receipt);
            sign_in_as(page, "bruno@example.com", "senha-bruno");
            EXPECT_EQ(page.job("configure", "done")["destination"], elsewhere + "/Cordas");
        },
        {}, two_accounts);
}

// A library that Kontakt holds at a folder that is gone, of which the account records no folder
// (another account installed it, then the user moved it), is shown missing, with its way on:
// pointing it at its new place installs it for this account.
TEST(LibraryIdentity, ALibraryKontaktHoldsAtAFolderThatIsGoneIsShownMissing) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            page.install();
            move_library();
            sign_in_as(page, "bruno@example.com", "senha-bruno");
            const Json state = page.state();
            EXPECT_EQ(state["missing"], Json::parse("[101]"));
            EXPECT_EQ(state["installed"], Json::array());
            page.main.folders = {moved};
            EXPECT_EQ(page.job("relocate", "referenceUpdated")["message"],
                      "Local da biblioteca atualizado.");
            const Json after = page.state();
            EXPECT_EQ(after["installed"], Json::parse("[101]"));
            EXPECT_EQ(after["installationPaths"]["101"], moved);
            auto registered = references::registered_path("Cordas");
            ASSERT_TRUE(registered) << registered.error().text();
            EXPECT_EQ(registered->folder, moved);
            EXPECT_EQ(Json::parse(text_of(owners))["cordas"]["library"], moved);
        },
        {}, two_accounts);
}

namespace {

const std::string backups = "/Users/Shared/Backups";
const std::string own_copy = backups + "/Cordas";
const std::string other_makers = backups + "/Outra/Cordas";
const std::string other_maker_refusal(const std::string& folder) {
    return "Esta pasta contém outra biblioteca: Cordas (HU OUTRO, JDX out) (" + folder + ")";
}

// The library's own files as the service serves them, written into `folder`: a copy that was
// never installed here.
void plant_served(const std::string& folder) {
    const Json served = served_library();
    for (const Json& file : served["files"]) {
        const std::string path = folder + "/" + file["path"].get<std::string>();
        fs::create_directories(folder_of(path));
        vantoria_test::write_file(
            path, *vantoria_core::encoding::base64_decode(file["data"].get<std::string>()));
    }
}

// Another maker's library of the same name: its NICNT names Cordas with another HU and JDX. The
// user's own project lies beside it.
void plant_other_makers(const std::string& folder) {
    plant_served(folder);
    vantoria_test::write_file(folder + "/Cordas.nicnt",
                              vantoria_test::nicnt("Cordas", "OUTRO", "out"));
    vantoria_test::write_file(folder + "/Projeto.txt", "o projeto do usuário");
}

}  // namespace

// A library never installed here, of which neither the account's records nor Kontakt's know the
// HU and JDX, is known by the NICNT the service publishes for it: another maker's library of the
// same name is refused as a backup copy and as the folder "Instalar" would update, naming it with
// its HU and JDX, and nothing changes; the library's own copy is installed.
TEST(LibraryIdentity, AnotherMakersLibraryOfTheSameNameIsToldApartByThePublishedNicnt) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        plant_other_makers(other_makers);
        plant_other_makers(library);
        plant_served(own_copy);
        each_refused_untouched(page, {{"backup", {}}}, other_maker_refusal(other_makers),
                               {other_makers, libraries});
        each_refused_untouched(page, {{"install", {"Atualizar arquivos diferentes"}}},
                               other_maker_refusal(library), {libraries});
        EXPECT_EQ(vantoria_test::read_file(library + "/Projeto.txt"), "o projeto do usuário");

        fs::remove_all(library);
        installed_from(page, own_copy);
    });
}

// Where nothing can tell which library the card is (the service does not answer for it, or the
// NICNT it publishes cannot be read), the confirmation says which library the copy holds and
// where; declined, nothing changes. Once confirmed, the copy must stay that library: one swapped
// for another maker's while the question is open is refused with nothing changed.
TEST(LibraryIdentity, ABackupThatNothingCanTellIsConfirmedNamingTheLibraryItHolds) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        plant_served(own_copy);
        plant_other_makers(other_makers);
        Json unreadable = served_library();
        const std::string nicnt = vantoria_test::nicnt("Cordas", "ABC");
        unreadable["files"][0] = data_file("Cordas.nicnt", nicnt.substr(0, nicnt.size() / 3));
        const struct {
            const char* how;
            std::function<void()> make;
        } unknowns[] = {
            {"the service busy", [&] { service.script(vantoria_devservice::busy("manifest")); }},
            {"the published NICNT cut short", [&] { service.publish(unreadable); }},
        };
        const std::string description =
            "Não foi possível confirmar com o servidor que esta cópia é da biblioteca "
            "Cordas.\n\nA cópia contém a biblioteca Cordas (HU ABC, JDX xyz).\n\n" +
            own_copy + "\n\nContinue somente se esta for uma cópia da sua biblioteca.";
        std::vector<Json> asked;
        std::function<void()> meanwhile = [] {};
        std::string reply = "Cancelar";
        page.main.answer = [&](const Json& event) -> std::optional<Json> {
            asked.push_back(event);
            meanwhile();
            return vantoria_test::choice_labelled(event, reply);
        };
        for (const auto& unknown : unknowns) {
            SCOPED_TRACE(unknown.how);
            unknown.make();
            asked.clear();
            const auto before = every_byte();
            page.main.folders = {own_copy, libraries};
            page.job("backup", "cancelled");
            EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0]["title"], "Instalar esta cópia?");
            EXPECT_EQ(asked[0]["description"], description);
            EXPECT_EQ(vantoria_test::labels(asked[0]),
                      (std::vector<std::string>{"Instalar esta cópia", "Cancelar"}));
        }

        std::map<std::string, std::string> before;
        reply = "Instalar esta cópia";
        meanwhile = [&] {
            fs::rename(own_copy, backups + "/Cordas-guardada");
            fs::rename(other_makers, own_copy);
            before = every_byte();
        };
        page.main.folders = {own_copy, libraries};
        EXPECT_EQ(page.job("backup", "error")["message"], other_maker_refusal(own_copy));
        EXPECT_EQ(changed(before, every_byte()), std::vector<std::string>{});

        fs::rename(own_copy, other_makers);
        fs::rename(backups + "/Cordas-guardada", own_copy);
        meanwhile = [] {};
        installed_from(page, own_copy);
    });
}

namespace {

// Ana owns Cordas and Metais; Metais's NICNT comes last in its manifest, so that its download
// stopped at the first file leaves its folder without one.
Json metais_nicnt_last() {
    Json seed = both_libraries();
    Json& files = seed["libraries"][1]["files"];
    std::rotate(files.begin(), files.begin() + 1, files.end());
    return seed;
}

// The one entry of a folder.
std::string only_entry(const std::string& folder) {
    return fs::directory_iterator(folder)->path();
}

}  // namespace

// Another library's download that did not finish, moved by the user into this library's folder
// (its partial file alone, or its whole unfinished folder), is that library's: the commands that
// would move this folder to the Trash are refused naming it and where it lies, with nothing
// changed; once it is out again, the folder goes to the Trash without it.
TEST(LibraryIdentity, AnotherLibrarysUnfinishedDownloadInsideIsNeverTrashedWithTheFolder) {
    as_user(
        [](auto& service, auto keychain) {
            Page page(service, keychain);
            page.install();
            vantoria_devservice::Fault cut;
            cut.op = "chunk";
            cut.product = metais_id;
            cut.file = 0;
            cut.status = 503;
            cut.body = R"({"error":"Transferência interrompida."})";
            service.script(cut);
            const std::string metais = "/Users/Shared/Outros/Metais";
            page.main.folders = {folder_of(metais)};
            EXPECT_EQ(page.run({{"action", "install"}, {"id", metais_id}}).back()["type"], "error");
            const std::string partial = only_entry(metais + "/Instruments");
            ASSERT_TRUE(fs::path(partial).filename().string().starts_with(".vt-download-102-"));

            const struct {
                const char* how;
                std::string from, to, named;
            } moves[] = {
                {"its partial file", partial,
                 library + "/Samples/" + fs::path(partial).filename().string(),
                 library + "/Samples"},
                {"its unfinished folder", metais, library + "/Extras/Metais",
                 library + "/Extras/Metais"},
            };
            for (const auto& move : moves) {
                SCOPED_TRACE(move.how);
                fs::create_directories(folder_of(move.to));
                fs::rename(move.from, move.to);
                each_refused_untouched(
                    page, {repair_clean, reinstall_clean, to_the_trash},
                    "A pasta desta biblioteca contém outra biblioteca: Metais (" + move.named +
                        ")");
                fs::rename(move.to, move.from);
            }
            run_offered(page, to_the_trash, "uninstalled");
            EXPECT_EQ(trashed(), std::vector<std::string>{"Cordas"});
            EXPECT_TRUE(present(partial));
            page.main.folders = {};
            EXPECT_EQ(page.run({{"action", "configure"}, {"id", metais_id}}).back()["type"],
                      "done");
        },
        {}, metais_nicnt_last);
}

namespace {

// Whether an entry of the service's log asks for a block of the file numbered `file`.
std::function<bool(const vantoria_devservice::LogEntry&)> asks_for_file(uint64_t file) {
    return [file](const vantoria_devservice::LogEntry& entry) {
        if (entry.op != "chunk") return false;
        const Json body = Json::parse(entry.body, nullptr, false);
        return body.is_object() && body.value("file", uint64_t{0}) == file;
    };
}

}  // namespace

// The user moves the library's folder away while its repair downloads: the download does not
// make the folder again under its old name, the library is shown missing (no longer pending),
// "Continuar instalação" makes no folder either, and pointing the library at its new place leads
// on.
TEST(LibraryIdentity, ALibraryMovedWhileItsRepairDownloadsIsShownMissingAndNeverMadeAnew) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        vantoria_test::write_file(library + "/Instruments/Violino.nki", "o violino do usuário");
        fs::remove(library + "/Samples/Cordas.nkx");
        vantoria_test::write_file(library + "/Projeto.txt", "o projeto do usuário");
        vantoria_devservice::Fault held;
        held.op = "chunk";
        held.product = product;
        held.file = 1;
        held.head_released = std::make_shared<vantoria_test::Event>();
        service.script(held);
        service.clear_log();
        std::thread user([&] {
            EXPECT_TRUE(service.wait_for_request(asks_for_file(1)));
            fs::rename(library, renamed);
            held.head_released->set();
        });
        const Json failed = run_offered(page, repair_update, "error");
        user.join();
        EXPECT_EQ(failed["message"], vantoria_core::os_error_text(ENOENT) + " (" + library + ")");
        EXPECT_FALSE(present(library));
        const Json state = page.state();
        EXPECT_EQ(state["missing"], Json::parse("[101]"));
        EXPECT_EQ(state["activationPending"], Json::array());
        EXPECT_EQ(state["unfinished"], Json::object());

        each_refused_untouched(page, {{"configure", {}}},
                               "A pasta registrada não é a pasta desta biblioteca. Clique em "
                               "“Apontar local correto” e selecione a pasta que contém o NICNT (" +
                                   library + ")");
        EXPECT_FALSE(present(library));
        page.main.folders = {renamed};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(renamed);
        run_offered(page, repair_update, "done");
        EXPECT_EQ(vantoria_test::read_file(renamed + "/Projeto.txt"), "o projeto do usuário");
        EXPECT_FALSE(present(library));
    });
}
// ---- Kontakt's records held by another account's installation ------------------------------
// Kontakt keeps one record of a library for the whole computer. Once Bruno's installation of
// Cordas holds it, Ana's commands on her own installation leave it, and his folder, as they are.
namespace {

// Every byte of /Users and /Library but Ana's folder, her own records and the Trash.
std::map<std::string, std::string> outside_anas(const std::string& folder) {
    const std::vector<std::string> anas = {folder, data_root + "/" + vantoria_devservice::ana_id,
                                           trash};
    auto found = bytes_outside("/Users", anas, {});
    found.merge(bytes_outside("/Library", {}, {}));
    return found;
}

// Bruno's installation at `folder` is still Kontakt's, and his commands work on it.
void expect_brunos_at(Page& page, const std::string& folder) {
    auto registered = references::registered_path("Cordas");
    ASSERT_TRUE(registered) << registered.error().text();
    EXPECT_EQ(registered->folder, folder);
    EXPECT_EQ(Json::parse(text_of(product_record))["ContentDir"], folder);
    EXPECT_TRUE(names(owners, folder));
    sign_in_as(page, "bruno@example.com", "senha-bruno");
    EXPECT_EQ(page.state()["installed"], Json::parse("[101]"));
    EXPECT_EQ(page.job("configure", "done")["destination"], folder);
}

}  // namespace

// Ana's uninstallation, keeping her folder or sending it to the Trash, removes her installation
// only.
TEST(LibraryIdentity, UninstallingLeavesKontaktsRecordsOfAnotherAccountsInstallation) {
    for (const Offered& command : {keep_folder, to_the_trash}) {
        SCOPED_TRACE(command.to_trash ? "to the Trash" : "folder kept");
        as_user(
            [&](auto& service, auto keychain) {
                Page page(service, keychain);
                page.install();
                sign_in_as(page, "bruno@example.com", "senha-bruno");
                page.main.folders = {elsewhere};
                EXPECT_EQ(page.job("install", "done")["destination"], elsewhere + "/Cordas");

                sign_in_as(page, "ana@example.com", "senha-ana");
                const auto before = outside_anas(library);
                run_offered(page, command, "uninstalled");
                EXPECT_EQ(changed(before, outside_anas(library)), std::vector<std::string>{});
                EXPECT_EQ(present(library + "/Cordas.nicnt"), !command.to_trash);
                // The library stays installed on this computer, at Bruno's folder.
                const Json state = page.state();
                EXPECT_EQ(state["installationPaths"]["101"], elsewhere + "/Cordas");
                EXPECT_EQ(state["missing"], Json::array());
                expect_brunos_at(page, elsewhere + "/Cordas");
            },
            {}, two_accounts);
    }
}
