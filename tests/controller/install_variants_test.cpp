// The variants of the installation through the real dispatcher and controller thread: backup
// from a local copy, repair and reinstall into the registered folder, update and updateSamples
// in place, and configure continuing from the job record.
#include "desktop/src/locale/locale.hpp"
#include "tests/controller/install_fixture.hpp"

using namespace vantoria_test;

namespace {

// The operation comes first here and the message second. Both are strings, so swapped arguments
// still compile and only show as a failed comparison.
Json error_event(const std::string& operation, const std::string& message,
                 const char* kind = "message") {
    return vantoria_test::failure_event("error", operation, message, kind);
}

std::vector<std::string> buttons(const Json& question) {
    return vantoria_test::labels(question);
}

// Adds an installed library, new releases and handwritten job records to the signed-in page.
// SetUp() gives each test a fresh account without an installation, so a test that needs one calls
// installed_earlier() itself.
struct Variants : InstallPage {
    // A finished earlier installation of the library, whose instrument the user changed since.
    void installed_earlier() {
        main->folders = {libraries};
        ASSERT_EQ(install().back().at("type"), "done");
        write_file(library() + "/Instruments/Violino.nki", "old");
        // The installation above has filled these recorders. Emptying them lets the tests index
        // the calls of their own run from zero; questions needs no clearing, as a first
        // installation asks none.
        journal->calls.clear();
        installer->options.clear();
        main->folder_requests.clear();
        service->clear_log();
    }
    // A new release of the library in which one file changed.
    void publish_change(const std::string& group, const std::string& release, size_t file) {
        Json library = served_library();
        library["releases"][group] = release;
        // The seed fixes the served bytes, so a new one makes just this file differ: file 0 goes
        // from seed 1 to 40, file 2 from 3 to 42. Path and size stay.
        library["files"][file]["seed"] = 40 + file;
        service->publish(library);
    }
    void job(Json record) { write_file(job_file(), vantoria_core::json::dump(record)); }
    // Reads the file's index in the library's list from each logged chunk request. There is one
    // entry per request, so a file fetched in several blocks would appear several times.
    std::vector<uint64_t> fetched_files() const {
        std::vector<uint64_t> files;
        for (const auto& entry : service->log())
            if (entry.op == "chunk") files.push_back(Json::parse(entry.body).at("file"));
        return files;
    }
};

}  // namespace

TEST_F(Variants, BackupCopiesThePickedCopyInsteadOfDownloading) {
    const std::string copy = temp / "Copy";
    make_library_folder(copy);
    // A release record that names another folder: the backup must overwrite it, target included,
    // as checked below.
    write_file(root + "/installed-release-101.json", R"({"target":"/old"})");
    main->folders = {copy, libraries};
    auto events = install("backup");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    EXPECT_EQ(
        main->folder_requests,
        (std::vector<std::string>{
            vantoria_desktop::locale::text("Selecione a pasta de backup da biblioteca") + "|" +
                temp / "Source",
            vantoria_desktop::locale::text("Onde deseja instalar a Cordas?") + "|/Users/Shared"}));
    EXPECT_EQ(journal->steps(),
              (std::vector<std::string>{"authorize", "inspect", "install_full", "apply",
                                        "register_user", "install_artwork"}));
    // Unlike a download, a backup is inspected at its source, before install_full copies it.
    EXPECT_EQ(journal->calls[1], "inspect " + copy + " 1.2.0");
    EXPECT_EQ(journal->calls[2], "install_full " + copy + " " + libraries + " Cordas");
    // Which library the card is, asked of the service: the copy itself is not downloaded.
    EXPECT_EQ(count_op("manifest"), 1u);
    EXPECT_TRUE(of_type(events, "progress").size() >= 3);
    EXPECT_EQ(events[1].at("phase"), "copy");
    EXPECT_EQ(events[1].at("percent"), 50.0);  // the local copy's own scale
    EXPECT_EQ(events[1].at("message"), "Copiando arquivos");
    // The record names what the copy installed, and no release: a later copy may rename or
    // remove those files, an update needs a repair first.
    EXPECT_EQ(Json::parse(read_file(root + "/installed-release-101.json")),
              (Json{{"files", {{{"path", "Cordas.nicnt"}}}}, {"target", library()}}));
    EXPECT_EQ(account_json("installations.json"), (Json{{"101", library()}}));

    // Installed now: a second backup is refused before any dialog.
    main->folder_requests.clear();
    events = install("backup");
    EXPECT_EQ(events.back(), error_event("backup", "A biblioteca já está instalada."));
    EXPECT_TRUE(main->folder_requests.empty());
}

// The picked copy lies in Libraries/Cordas, the very folder that picking Libraries makes the
// target, so the copy would run from inside its own destination. The refusal comes before the
// administrator right, as the empty journal shows.
TEST_F(Variants, ABackupNestedWithItsLibraryFolderIsRefused) {
    const std::string inner = library() + "/Old copy";
    make_library_folder(inner);
    main->folders = {inner, libraries};
    auto events = install("backup");
    EXPECT_EQ(events.back(), error_event("backup", "Escolha um destino separado da origem."));
    EXPECT_TRUE(journal->calls.empty());
}

TEST_F(Variants, RepairAsksAboutTheRegisteredFolderAndUpdatesItInPlace) {
    installed_earlier();
    replies = {"Atualizar arquivos diferentes", "Fazer backup antes de substituir"};
    auto events = install("repair");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    // The folder comes from the recorded installation, so repair opens no folder dialog and asks
    // how to treat the existing files instead.
    EXPECT_TRUE(main->folder_requests.empty());
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].at("title"), "Esta biblioteca já existe no destino");
    EXPECT_TRUE(questions[0].at("description").get<std::string>().starts_with(library() + "\n\n"));
    EXPECT_EQ(questions[1].at("title"), "Substituição de arquivos");
    const InstallOptions& options = installer->options.back();
    EXPECT_TRUE(options.merge);
    ASSERT_TRUE(options.backup);
    EXPECT_TRUE(options.backup->starts_with(account() + "/nki-backups/"));
    EXPECT_EQ(events.back().at("repair"), true);
    EXPECT_EQ(events.back().at("updated"), false);
    EXPECT_EQ(events.back().at("state").at("installed"), Json({product}));  // listed once
    EXPECT_EQ(read_file(library() + "/Instruments/Violino.nki"),
              vantoria_devservice::file_bytes(1, 0, 3000));
}

// The fake Trash really deletes the folder, so what follows is an installation into an empty place
// and merge is false. The move precedes even authorize.
TEST_F(Variants, ReinstallCleanMovesTheRegisteredFolderToTheTrashFirst) {
    installed_earlier();
    replies = {"Instalação limpa", "Mover para a Lixeira e instalar"};
    auto events = install("reinstall");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    EXPECT_EQ(journal->calls[0], "trash " + library());
    EXPECT_EQ(journal->calls[1], "authorize");
    EXPECT_FALSE(installer->options.back().merge);
    EXPECT_EQ(events.back().at("repair"), false);

    // "Cancelar" at the first question ends the run before the administrator right.
    journal->calls.clear();
    replies = {"Cancelar"};
    events = install("reinstall");
    EXPECT_EQ(events.back(), (Json{{"type", "cancelled"}}));
    EXPECT_TRUE(journal->calls.empty());
}

TEST_F(Variants, UpdatesFetchOnlyTheirGroupAfterOneQuestion) {
    // No installation exists yet, since installed_earlier() comes later: an update needs a
    // registered folder to work in.
    auto events = install("update");
    EXPECT_EQ(events.back(), error_event("update", "Instale a biblioteca antes de atualizar."));

    installed_earlier();
    publish_change("instruments", "I2", 0);
    replies = {"Substituir sem backup"};
    events = install("update");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].at("title"), "Atualizar biblioteca?");
    EXPECT_EQ(buttons(questions[0]),
              (std::vector<std::string>{"Fazer backup antes de substituir", "Substituir sem backup",
                                        "Cancelar"}));
    EXPECT_TRUE(installer->options.back().merge);
    EXPECT_FALSE(installer->options.back().backup);
    EXPECT_EQ(fetched_files(), std::vector<uint64_t>{0});
    EXPECT_EQ(events.back().at("updated"), true);
    EXPECT_EQ(events.back().at("repair"), false);

    service->clear_log();
    // Each publish_change() starts from served_library(), so this release also takes file 0 and
    // the instruments group back to I1. That file 2 alone is fetched below shows that
    // updateSamples leaves the instruments group aside.
    publish_change("samples", "S2", 2);
    replies = {"Atualizar samples"};
    events = install("updateSamples");
    ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
    // questions has been filling since the first update, so the second question is at index 1. It
    // offers no choice without a backup, and the run sets one on its own.
    EXPECT_EQ(buttons(questions[1]), (std::vector<std::string>{"Atualizar samples", "Cancelar"}));
    EXPECT_TRUE(installer->options.back().backup);
    EXPECT_EQ(fetched_files(), std::vector<uint64_t>{2});
    EXPECT_EQ(events.back().at("updated"), true);
}

TEST_F(Variants, AnUpdateOfAnUnknownReleaseRefusesBeforeAnythingIsWritten) {
    installed_earlier();
    questions.clear();
    const std::string release = root + "/installed-release-101.json";
    // Three ways for the installed release to be unknown: no record at all, a record for another
    // folder, and one for the right folder that lacks the samples release. Even the instruments
    // update is refused in the last case.
    for (const std::string& record :
         {std::string(),
          std::string(R"({"target":"/elsewhere","releases":{"instruments":"I1",)"
                      R"("samples":"S1"}})"),
          R"({"target":")" + library() + R"(","releases":{"instruments":"I1"}})"}) {
        SCOPED_TRACE(record);
        if (record.empty())
            std::filesystem::remove(release);
        else
            write_file(release, record);
        for (const char* action : {"update", "updateSamples"}) {
            auto events = install(action);
            EXPECT_EQ(events.back(),
                      error_event(action,
                                  "Versão não identificada. Use Reparar ou reinstalar "
                                  "primeiro."));
            EXPECT_TRUE(questions.empty());
            EXPECT_FALSE(exists(job_file()));
            EXPECT_EQ(read_file(account() + "/activation-pending.json"), "[]");
            EXPECT_TRUE(journal->calls.empty());
        }
    }
}

// The cases share one installation and run in order; each successful one leaves the library
// installed for the next. The refused one stands last and skips the check that the job record is
// gone.
TEST_F(Variants, ConfigureContinuesFromTheJobRecord) {
    struct Case {
        const char* name;
        Json record;
        std::string expected;  // the error text; empty for a done event
        std::vector<std::string> hooks;
        size_t questions;
    } cases[] = {
        {"files already in place",
         {{"copied", true}, {"source", "/S"}, {"target", "/T"}},
         "",
         {"authorize", "inspect", "apply", "register_user", "install_artwork"},
         0},
        {"an interrupted update",
         {{"copied", false}, {"operation", "update"}},
         "",
         {"authorize", "inspect", "index_download", "apply", "register_user", "install_artwork"},
         1},
        {"an interrupted backup downloads into the target",
         {{"copied", false}, {"operation", "backup"}, {"source", "/nowhere"}},
         "",
         {"authorize", "inspect", "index_download", "apply", "register_user", "install_artwork"},
         0},
        {"a target without a parent",
         {{"copied", false}, {"operation", "install"}, {"target", "/"}},
         "Destino inválido",
         {},
         0},
    };
    installed_earlier();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal->calls.clear();
        questions.clear();
        // Only the interrupted update asks, and it takes this reply. Assigning the list anew keeps
        // replies from piling up over the cases that ask nothing.
        replies = {"Substituir sem backup"};
        service->clear_log();
        Json record = c.record;
        if (!record.contains("target")) record["target"] = library();
        job(record);
        auto events = install("configure");
        if (!c.expected.empty()) {
            EXPECT_EQ(events.back(), error_event("configure", c.expected));
            continue;
        }
        ASSERT_EQ(events.back().at("type"), "done") << events.back().dump();
        // For the interrupted backup the list holds index_download instead of install_full: the
        // run takes the library from the service and does not go back to the recorded source.
        EXPECT_EQ(journal->steps(), c.hooks);
        EXPECT_EQ(questions.size(), c.questions);
        // This also holds for the first case, whose record names /T: the folder registered by
        // installed_earlier() counts there, not the target of the record.
        EXPECT_EQ(events.back().at("destination"), library());
        EXPECT_FALSE(exists(job_file()));
        // Five steps mean that index_download is missing: copied was true, so the service is not
        // asked for a manifest and registration follows right after the first event.
        if (c.hooks.size() == 5) {
            EXPECT_EQ(count_op("manifest"), 0u);
            EXPECT_EQ(events[1].at("phase"), "registration");
        } else {
            EXPECT_TRUE(installer->options.back().merge);
        }
    }
}
