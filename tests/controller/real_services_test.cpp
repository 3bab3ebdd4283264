// Journeys of a library through the real neighbours: the download from the development service,
// the indexing, inspect, Kontakt's user-level records, the browser artwork, the Trash and
// Kontakt's system-wide records through the built writer and broker. Everything runs in a
// private root as an ordinary user, with the broker started as root before the user's
// process drops its rights, as pkexec would have started it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "tests/controller/real_services.hpp"

using namespace vantoria_test::real_services;

namespace {

// The writer's step of a run, carried out by hand: Kontakt's system-wide records of the library
// in `lib` written or removed as naming `folder`.
void writer_step_by_hand(Operation operation, const std::string& lib, const std::string& folder) {
    auto record = MUST(kontakt::inspect(lib, "1.2.0"));
    record.library = folder;
    record.hfs = MUST(vantoria_privileged::kontakt::hfs(folder));
    MUST(MUST(activation::registration_plan(operation, product, record, std::nullopt))
             .apply(folder_of(VT_WRITER)));
}

}  // namespace

TEST(RealServices, AMovedLibraryIsRelocatedAndThenUninstalled) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        expect_registered_at(library);
        move_library();
        Json state = page.state();
        EXPECT_EQ(state["missing"], Json::parse("[101]"));
        EXPECT_EQ(state["installationPaths"]["101"], library);

        page.main.folders = {moved};
        Json outcome = page.job("relocate", "referenceUpdated");
        EXPECT_EQ(outcome["message"], "Local da biblioteca atualizado.");
        EXPECT_EQ(
            page.main.folder_requests.back().substr(page.main.folder_requests.back().find('|') + 1),
            libraries);
        expect_registered_at(moved);

        page.job("uninstall", "uninstalled");
        expect_unregistered(moved);
        EXPECT_FALSE(present(moved));
    });
}

TEST(RealServices, TheReferencesOfAMovedLibraryAreClearedAtTheFirstTry) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        move_library();
        page.state();
        Json outcome = page.job("clearReferences", "referenceUpdated");
        EXPECT_EQ(outcome["message"], "Referências da biblioteca removidas.");
        expect_unregistered(library);
        EXPECT_EQ(outcome["state"]["missing"], Json::array());
        EXPECT_EQ(outcome["state"]["installed"], Json::array());
        EXPECT_TRUE(present(moved + "/Cordas.nicnt"));
    });
}

TEST(RealServices, AnUninstallationRefusedByTheArtworkOwnerOrStoppedAfterItsStepIsFinished) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        const std::string kept = text_of(owners);
        Json elsewhere = Json::parse(kept);
        // Another installation of the library, a folder that holds it (one at a folder that is
        // gone, or that holds no library, would be stale and block nothing).
        elsewhere["cordas"]["library"] = "/Users/Shared/Other/Cordas";
        std::filesystem::create_directories("/Users/Shared/Other");
        std::filesystem::copy(library, "/Users/Shared/Other/Cordas",
                              std::filesystem::copy_options::recursive);
        vantoria_test::write_file(owners, elsewhere.dump());

        // Refused while everything is still in place.
        EXPECT_EQ(page.job("uninstall", "error")["message"],
                  "Artwork pertence a outra instalação. (/Users/Shared/Other/Cordas)");
        EXPECT_TRUE(present(xml));
        EXPECT_TRUE(present(library));

        // A run that stopped after its privileged step: the system records are gone.
        vantoria_test::write_file(owners, kept);
        writer_step_by_hand(Operation::unregister_library, library, library);
        ASSERT_FALSE(present(plist));
        page.job("uninstall", "uninstalled");
        expect_unregistered(library);
        EXPECT_FALSE(present(library));
    });
}

namespace {

// Where an installation is killed.
enum class Stage { download, indexing, after_copy };

// The real installation, with the process killed when the indexing reports its second file.
class KilledWhileIndexing : public controller::Installer {
  public:
    explicit KilledWhileIndexing(std::shared_ptr<controller::Installer> real)
        : real_(std::move(real)) {}
    Result<controller::Metadata> inspect(const std::string& folder,
                                         const std::string& version) override {
        return real_->inspect(folder, version);
    }
    Result<std::string> install_full(const controller::InstallRequest& request) override {
        return real_->install_full(request);
    }
    Result<void> index_download(const controller::IndexRequest& request) override {
        controller::IndexRequest killed = request;
        killed.progress = [progress = request.progress, seen = std::make_shared<int>(0)](
                              const vantoria_core::pipeline::Progress& record) {
            if (record.phase == "index" && ++*seen == 2) ::raise(SIGKILL);
            progress(record);
        };
        return real_->index_download(killed);
    }

  private:
    std::shared_ptr<controller::Installer> real_;
};

// The real administrator right, with the process killed as the privileged step starts.
class KilledAtTheWriter : public controller::PrivilegedStep {
  public:
    explicit KilledAtTheWriter(std::shared_ptr<controller::PrivilegedStep> real)
        : real_(std::move(real)) {}
    Result<void> authorize() override { return real_->authorize(); }
    Result<void> apply(const activation::Plan&, const std::string&) override {
        ::raise(SIGKILL);
        return {};
    }

  private:
    std::shared_ptr<controller::PrivilegedStep> real_;
};

// The services of a run killed with SIGKILL at `stage`.
void killed_at(Stage stage, controller::Services& s) {
    if (stage == Stage::indexing) s.installer = std::make_shared<KilledWhileIndexing>(s.installer);
    if (stage == Stage::after_copy)
        s.privileged = std::make_shared<KilledAtTheWriter>(s.privileged);
}

// Whether an entry of the service's log asks for a block of the library's second file.
bool asks_for_the_second_file(const vantoria_devservice::LogEntry& entry) {
    if (entry.op != "chunk") return false;
    Json body = Json::parse(entry.body, nullptr, false);
    return body.is_object() && body.value("file", 0) == 1;
}

// Installs in a child process that is killed at `stage`.
void interrupted_install(Stage stage, vantoria_devservice::DevService& service,
                         std::shared_ptr<vantoria_test::MemoryKeychain> keychain) {
    // The download stands at the second file's block until the process is killed.
    auto killed = std::make_shared<vantoria_test::Event>();
    if (stage == Stage::download) {
        vantoria_devservice::Fault stall;
        stall.op = "chunk";
        stall.file = 1;
        stall.head_released = killed;
        service.script(stall);
    }
    service.clear_log();
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            Page page(service, keychain, [stage](auto& s) { killed_at(stage, s); });
            page.main.folders = {libraries};
            page.main.post({{"action", "install"}, {"id", product}});
            page.main.run_until([] { return false; }, vantoria_test::hang_bound);
        }
        std::fflush(nullptr);
        ::_exit(3);  // never killed
    }
    if (stage == Stage::download) {
        EXPECT_TRUE(service.wait_for_request(asks_for_the_second_file));
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    killed->set();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

}  // namespace

TEST(RealServices, AnInstallationKilledAtAnyStageIsCompletedByConfigure) {
    as_user([](auto& service, auto keychain) {
        std::map<std::string, std::string> uninterrupted;
        {
            Page page(service, keychain);
            page.install();
            uninterrupted = tree(library);
            page.job("uninstall", "uninstalled");
        }
        EXPECT_TRUE(uninterrupted.contains("Samples/Cordas.nkc"));

        for (Stage stage : {Stage::download, Stage::indexing, Stage::after_copy}) {
            SCOPED_TRACE(static_cast<int>(stage));
            interrupted_install(stage, service, keychain);
            Page page(service, keychain);
            // The page shows "Continuar instalação" for a pending installation.
            EXPECT_EQ(page.state()["activationPending"], Json::parse("[101]"));
            Json done = page.job("configure", "done");
            EXPECT_EQ(done["destination"], library);
            EXPECT_EQ(tree(library), uninterrupted);
            expect_registered_at(library);
            EXPECT_EQ(page.state()["activationPending"], Json::array());
            page.job("uninstall", "uninstalled");
        }
    });
}

namespace {

// The hooks of the flows that take a library away or move it, each a step that stays done.
enum class Hook {
    trash,
    apply,
    register_user,
    unregister_user,
    relocate_artwork,
    uninstall_artwork
};

// Kills the process right after a step is done.
template <class Done>
Done killed_after(Done done) {
    std::fflush(nullptr);
    ::raise(SIGKILL);
    return done;
}

// The real records, artwork and privileged step, with the process killed right after the step
// of `hook` is done.
class KilledAfter : public controller::Records,
                    public controller::Artwork,
                    public controller::PrivilegedStep {
  public:
    KilledAfter(Hook hook, const controller::Services& real)
        : hook_(hook),
          records_(real.records),
          artwork_(real.artwork),
          privileged_(real.privileged) {}

    std::optional<controller::Metadata> find_reference(
        const std::string& name, const std::vector<std::string>& folders) override {
        return records_->find_reference(name, folders);
    }
    std::optional<std::string> find_registered(const std::string& folder_name) override {
        return records_->find_registered(folder_name);
    }
    Result<bool> records_absent(const std::string& name) override {
        return records_->records_absent(name);
    }
    Result<void> register_user(const controller::Metadata& record,
                               const std::string& home) override {
        return after(Hook::register_user, records_->register_user(record, home));
    }
    Result<void> unregister_user(const controller::Metadata& record,
                                 const std::string& home) override {
        return after(Hook::unregister_user, records_->unregister_user(record, home));
    }
    Result<std::vector<uint32_t>> install(const browser::ArtworkInstall& request) override {
        return artwork_->install(request);
    }
    Result<void> relocate(const controller::ArtworkMove& move) override {
        return after(Hook::relocate_artwork, artwork_->relocate(move));
    }
    Result<void> uninstall(const controller::ArtworkRemoval& removal) override {
        return after(Hook::uninstall_artwork, artwork_->uninstall(removal));
    }
    Result<void> check_removal(const controller::ArtworkRemoval& removal) override {
        return artwork_->check_removal(removal);
    }
    Result<void> authorize() override { return privileged_->authorize(); }
    Result<void> apply(const activation::Plan& plan, const std::string& resources) override {
        return after(Hook::apply, privileged_->apply(plan, resources));
    }

  private:
    template <class Done>
    Done after(Hook step, Done done) const {
        return step == hook_ ? killed_after(std::move(done)) : std::move(done);
    }

    Hook hook_;
    std::shared_ptr<controller::Records> records_;
    std::shared_ptr<controller::Artwork> artwork_;
    std::shared_ptr<controller::PrivilegedStep> privileged_;
};

// Kills the process right after the step of `hook` is done.
void kill_after(Hook hook, controller::Services& s) {
    if (hook == Hook::trash) {
        s.trash = [trash = s.trash](const std::string& path) { return killed_after(trash(path)); };
        return;
    }
    auto killing = std::make_shared<KilledAfter>(hook, s);
    s.records = killing;
    s.artwork = killing;
    s.privileged = killing;
}

// Runs one library command in a child process that is killed after `hook`'s step.
void killed_command(const std::string& action, Hook hook, bool to_trash,
                    vantoria_devservice::DevService& service,
                    std::shared_ptr<vantoria_test::MemoryKeychain> keychain) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            Page page(service, keychain, [hook](auto& s) { kill_after(hook, s); });
            uninstall_answer(page, to_trash);
            page.main.folders = {moved};
            page.main.post({{"action", action}, {"id", product}});
            page.main.run_until([] { return false; }, vantoria_test::hang_bound);
        }
        std::fflush(nullptr);
        ::_exit(3);  // never killed
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

struct KilledRun {
    const char* action;
    bool to_trash;  // the uninstallation's Trash choice
    Hook hook;
    // What the user presses after the restart, when not the same again.
    const char* then = nullptr;
};

}  // namespace

TEST(RealServices, AJobKilledAfterAnyStepIsRunToItsEndFromThePage) {
    const KilledRun runs[] = {
        {"relocate", false, Hook::apply},
        {"relocate", false, Hook::register_user},
        {"relocate", false, Hook::relocate_artwork},
        {"relocate", false, Hook::apply, "clearReferences"},
        {"relocate", false, Hook::relocate_artwork, "clearReferences"},
        {"clearReferences", false, Hook::apply},
        {"clearReferences", false, Hook::unregister_user},
        {"clearReferences", false, Hook::uninstall_artwork},
        {"uninstall", true, Hook::trash},
        {"uninstall", true, Hook::apply},
        {"uninstall", true, Hook::unregister_user},
        {"uninstall", true, Hook::uninstall_artwork},
        {"uninstall", false, Hook::apply},
        {"uninstall", false, Hook::unregister_user},
        {"uninstall", false, Hook::uninstall_artwork},
    };
    as_user([&](auto& service, auto keychain) {
        for (const KilledRun& run : runs) {
            const std::string action = run.action;
            SCOPED_TRACE(action + " trash " + std::to_string(run.to_trash) + " hook " +
                         std::to_string(static_cast<int>(run.hook)));
            {
                Page page(service, keychain);
                page.install();
            }
            if (action != "uninstall") move_library();
            killed_command(action, run.hook, run.to_trash, service, keychain);

            // After the restart the page shows the library where it can go on from, and what
            // stopped with the command that finishes it.
            Page page(service, keychain);
            uninstall_answer(page, true);
            Json state = page.state();
            const char* finishing = action == "relocate" ? "relocate"
                                    : action == "clearReferences" || run.to_trash
                                        ? "clearReferences"
                                        : "uninstall";
            EXPECT_EQ(state["unfinished"],
                      (Json{{"101", {{"command", finishing}, {"job", action}}}}));
            if (run.then) {
                // A relocation that stopped is cleared instead of run again.
                ASSERT_EQ(state["missing"], Json::parse("[101]"));
                page.job(run.then, "referenceUpdated");
                EXPECT_TRUE(present(moved + "/Cordas.nicnt"));
            } else if (action == "relocate") {
                ASSERT_EQ(state["missing"], Json::parse("[101]"));
                page.main.folders = {moved};
                page.job("relocate", "referenceUpdated");
                expect_registered_at(moved);
                EXPECT_EQ(page.state()["installed"], Json::parse("[101]"));
                page.job("uninstall", "uninstalled");
            } else if (action == "clearReferences" || run.to_trash) {
                // Cleared half-way, or uninstalled with the folder in the Trash: missing. Kontakt
                // may have lost records already: pointing it at a folder is refused.
                ASSERT_EQ(state["missing"], Json::parse("[101]"));
                page.main.folders = {library};
                EXPECT_EQ(page.job("relocate", "error")["message"],
                          "A remoção dos registros desta biblioteca do Kontakt não foi concluída. "
                          "Use “Limpar referências” para concluí-la.");
                EXPECT_TRUE(page.main.folder_requests.empty());
                page.job("clearReferences", "referenceUpdated");
            } else {
                // The folder stayed where it was: still installed until the uninstallation
                // has run to its end.
                ASSERT_EQ(state["installed"], Json::parse("[101]"));
                page.job("uninstall", "uninstalled");
            }
            expect_unregistered(action == "relocate" ? moved : library);
            expect_unregistered(library);
            state = page.state();
            EXPECT_EQ(state["installed"], Json::array());
            EXPECT_EQ(state["missing"], Json::array());
            EXPECT_EQ(state["activationPending"], Json::array());
            EXPECT_EQ(state["unfinished"], Json::object());
            std::filesystem::remove_all(moved);
            std::filesystem::remove_all(library);
        }
    });
}

TEST(RealServices, AMissingLibraryIsInstalledAfreshElsewhereWithItsOldParentPresentOrGone) {
    as_user([](auto& service, auto keychain) {
        const std::string elsewhere = "/Users/Shared/Elsewhere";
        for (bool parent_gone : {false, true}) {
            SCOPED_TRACE(parent_gone);
            std::filesystem::create_directories(libraries);
            std::filesystem::create_directories(elsewhere);
            Page page(service, keychain);
            page.install();
            move_library();
            if (parent_gone) std::filesystem::remove_all(libraries);
            ASSERT_EQ(page.state()["missing"], Json::parse("[101]"));

            // "Instalar do zero"
            page.main.folders = {elsewhere};
            Json done = page.job("install", "done");
            EXPECT_EQ(done["destination"], elsewhere + "/Cordas");
            expect_registered_at(elsewhere + "/Cordas");
            page.job("uninstall", "uninstalled");
            expect_unregistered(elsewhere + "/Cordas");
            std::filesystem::remove_all(moved);
        }
    });
}

TEST(RealServices, ALibraryRelocatedIntoARenamedFolderCanBeMovedAndRelocatedAgainThenCleared) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        const std::string renamed = "/Users/Shared/Moved/Cordas Orquestra";
        const std::string again = "/Users/Shared/Again/Cordas Outra";
        std::filesystem::create_directories(folder_of(renamed));
        std::filesystem::rename(library, renamed);
        page.main.folders = {renamed};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(renamed);

        std::filesystem::create_directories(folder_of(again));
        std::filesystem::rename(renamed, again);
        ASSERT_EQ(page.state()["missing"], Json::parse("[101]"));
        page.main.folders = {again};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(again);

        std::filesystem::rename(again, renamed);
        ASSERT_EQ(page.state()["missing"], Json::parse("[101]"));
        EXPECT_EQ(page.job("clearReferences", "referenceUpdated")["message"],
                  "Referências da biblioteca removidas.");
        expect_unregistered(again);
        EXPECT_TRUE(present(renamed + "/Cordas.nicnt"));
    });
}

namespace {

// Files set aside beside `path`.
int set_aside_beside(const std::string& path) {
    int count = 0;
    const std::string prefix = std::filesystem::path(path).filename().string() + ".damaged-";
    for (const auto& entry : std::filesystem::directory_iterator(folder_of(path)))
        if (entry.path().filename().string().starts_with(prefix)) ++count;
    return count;
}

struct DamagedFile {
    std::string path;
    std::string bytes;
    bool own;  // the application's own file, set aside; else Kontakt's, rewritten by repair
};

}  // namespace

TEST(RealServices, ADamagedRecordFileIsNamedAndTheLibraryCanStillBeUninstalled) {
    const std::string installations =
        data_root + "/" + vantoria_devservice::ana_id + "/installations.json";
    const DamagedFile files[] = {
        {installations, R"({"101":"/Users/Sha)", true}, {installations, "[]", true},
        {owners, R"({"cordas":{"libr)", true},          {owners, "[1]", true},
        {product_record, R"({"ContentDir":)", false},   {product_record, "[]", false},
        {user_plist, "bplist00\x01\x02", false},
    };
    as_user([&](auto& service, auto keychain) {
        for (const DamagedFile& file : files) {
            SCOPED_TRACE(file.path + " " + file.bytes);
            Page page(service, keychain);
            page.install();
            vantoria_test::write_file(file.path, file.bytes);

            Json refused = page.job("uninstall", "error");
            EXPECT_NE(refused.value("message", "").find(file.path), std::string::npos)
                << refused.dump();
            EXPECT_TRUE(present(library));
            if (file.own) {
                // Set aside, never deleted, and rebuilt from what is on disk.
                EXPECT_EQ(set_aside_beside(file.path), 1);
                EXPECT_EQ(page.state()["installed"], Json::parse("[101]"));
            } else {
                EXPECT_EQ(text_of(file.path), file.bytes);
                page.job("repair", "done");
                expect_registered_at(library);
            }
            page.job("uninstall", "uninstalled");
            expect_unregistered(library);
            for (const auto& entry : std::filesystem::directory_iterator(folder_of(file.path)))
                if (entry.path().filename().string().find(".damaged-") != std::string::npos)
                    std::filesystem::remove(entry.path());
        }
    });
}

// Kontakt's system property list, damaged, is named wherever it stops a command, and the
// page's own ways forward write it afresh and keep the damaged one beside it: repair then
// uninstall an installed library; "Instalar do zero" for a missing one, whose references
// cannot be cleared while the list cannot be read.
TEST(RealServices, ADamagedSystemListIsNamedAndWrittenAfreshByRepairOrAFreshInstallation) {
    const std::string damaged = "bplist00\xd1\x01\x02";
    as_user([&](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        ASSERT_TRUE(RootHand::write(plist, damaged));
        Json refused = page.job("uninstall", "error");
        EXPECT_EQ(refused["message"], "Lista de propriedades inválida (" + plist + ")");
        EXPECT_TRUE(present(library));
        page.job("repair", "done");
        expect_registered_at(library);
        EXPECT_EQ(set_aside_beside(plist), 1);
        page.job("uninstall", "uninstalled");
        expect_unregistered(library);

        page.install();
        move_library();
        ASSERT_TRUE(RootHand::write(plist, damaged));
        ASSERT_EQ(page.state()["missing"], Json::parse("[101]"));
        refused = page.job("clearReferences", "error");
        EXPECT_EQ(refused["message"],
                  "Não foi possível identificar com segurança os registros desta biblioteca. A "
                  "limpeza não foi concluída. (" +
                      plist + ")");
        EXPECT_EQ(text_of(plist), damaged);
        page.install();
        expect_registered_at(library);
        EXPECT_EQ(set_aside_beside(plist), 2);
        page.job("uninstall", "uninstalled");
        expect_unregistered(library);
        EXPECT_EQ(set_aside_beside(plist), 2);
    });
}

namespace {

const std::string above = "/Users/Shared/Acima";
const std::string account_folder = data_root + "/" + vantoria_devservice::ana_id;
const std::string deeper_refusal =
    "Esta pasta não é a pasta da biblioteca. Escolha a pasta onde ela foi encontrada (";
const std::string record_refusal =
    "A pasta registrada não é a pasta desta biblioteca. Clique em “Apontar local correto” e "
    "selecione a pasta que contém o NICNT (";

// The user's own files beside the library, some at the library's own paths, and another
// library.
const std::map<std::string, std::string> user_files = {
    {"Projeto.txt", "o projeto do usuário"},
    {"Instruments/Violino.nki", "o violino do usuário"},
    {"Samples/arco.wav", "o arco do usuário"},
    {"Outra/Outra.nicnt", vantoria_test::nicnt("Outra", "DEF")},
    {"Outra/Samples/som.wav", "o som da outra biblioteca"},
};

void plant_user_files(const std::string& parent) {
    for (const auto& [path, bytes] : user_files) {
        std::filesystem::create_directories(folder_of(parent + "/" + path));
        vantoria_test::write_file(parent + "/" + path, bytes);
    }
}

// The library folder `levels` levels below `parent`.
std::string below(const std::string& parent, int levels) {
    std::string folder = parent;
    for (int level = 1; level < levels; ++level)
        folder += "/" + std::string(1, 'a' + level);
    return folder + "/Cordas";
}

// Every file below `parent` outside the library folder, with its bytes.
std::map<std::string, std::string> outside(const std::string& parent, const std::string& lib) {
    auto files = tree(parent);
    std::erase_if(files, [&](const auto& file) {
        return (parent + "/" + file.first).starts_with(lib + "/");
    });
    return files;
}

// Each of the user's files is where it was and nowhere else (not in the Trash, not in a backup
// of instruments, not copied into a library).
void expect_user_files_only_in(const std::string& parent) {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("/Users")) {
        if (!entry.is_regular_file() || entry.file_size() > 4096) continue;
        const std::string bytes = vantoria_test::read_file(entry.path());
        for (const auto& [path, planted] : user_files)
            if (bytes == planted) found[path].push_back(entry.path());
    }
    for (const auto& [path, planted] : user_files)
        EXPECT_EQ(found[path], std::vector<std::string>{parent + "/" + path});
}

// The commands the page offers for an installed library, each run to its end in turn: the
// repairs that update in place, with or without a backup, or start clean, the clean
// reinstallation, and last the uninstallation that keeps the folder.
void run_each_offered_to_an_installed_library(Page& page) {
    for (const Offered& command :
         {repair_update, repair_backup, repair_clean, reinstall_clean, keep_folder})
        run_offered(page, command,
                    command.action == std::string("uninstall") ? "uninstalled" : "done");
}

// The library's folder `levels` levels below `above`, and what lies beside it once the user's
// files are planted around it.
struct BesideTheUser {
    std::string lib;
    std::map<std::string, std::string> beside;
};

// The installed library moved, or copied, `levels` levels below `above`, among the user's files.
BesideTheUser placed_among_the_user_files(int levels, bool copied) {
    BesideTheUser place{below(above, levels), {}};
    std::filesystem::create_directories(folder_of(place.lib));
    if (copied)
        std::filesystem::copy(library, place.lib, std::filesystem::copy_options::recursive);
    else
        std::filesystem::rename(library, place.lib);
    plant_user_files(above);
    place.beside = outside(above, place.lib);
    return place;
}

// Runs `journey` as the user twice, with the library installed and then placed one and four
// levels below `above`, among the user's files.
void at_each_depth(bool copied,
                   const std::function<void(Page& page, const BesideTheUser& place)>& journey) {
    as_user([&](auto& service, auto keychain) {
        for (int levels : {1, 4}) {
            SCOPED_TRACE(levels);
            Page page(service, keychain);
            page.install();
            journey(page, placed_among_the_user_files(levels, copied));
        }
    });
}

// The uninstallation with the Trash takes `trashed` away, and no byte beside the library changed
// on the way: each of the user's files is where it was planted, and nowhere else.
void trashed_among_the_user_files(Page& page, const BesideTheUser& place,
                                  const std::string& trashed) {
    run_offered(page, to_the_trash, "uninstalled");
    EXPECT_FALSE(present(trashed));
    EXPECT_EQ(outside(above, place.lib), place.beside);
    expect_user_files_only_in(above);
    std::filesystem::remove_all(above);
}

void registered_at_by_hand(const std::string& lib, const std::string& folder) {
    writer_step_by_hand(Operation::register_library, lib, folder);
    vantoria_test::write_file(account_folder + "/installations.json",
                              Json{{std::to_string(product), folder}}.dump());
}

}  // namespace

// The folder above a moved library is refused at the pick, naming the library's folder; the
// library's own folder is taken, and no command after it changes a byte beside the library.
TEST(RealServices, ARelocationToTheFolderAboveTheLibraryIsRefusedNamingTheLibrary) {
    at_each_depth(false, [](Page& page, const BesideTheUser& place) {
        const std::string& lib = place.lib;
        ASSERT_EQ(page.state()["missing"], Json::parse("[101]"));

        page.main.folders = {above};
        EXPECT_EQ(page.job("relocate", "error")["message"], deeper_refusal + lib + ")");
        EXPECT_EQ(page.state()["installationPaths"]["101"], library);
        page.main.folders = {lib};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(lib);

        run_each_offered_to_an_installed_library(page);
        // "Instalar" into the folder above the library's, answering the question on the
        // existing folder, then the uninstallation with the Trash.
        page.main.folders = {folder_of(lib)};
        answer_with(page, repair_update.answers, true);
        EXPECT_EQ(page.job("install", "done")["destination"], lib);
        trashed_among_the_user_files(page, place, lib);
    });
}

// A library folder that every later command would refuse (fewer than three names) or that does
// not exist is refused at the pick, naming it.
TEST(RealServices, ARelocationToAFolderThatLaterCommandsRefuseIsRefusedAtThePick) {
    const std::string shallow = "/Volumes/Cordas";
    as_user(
        [&](auto& service, auto keychain) {
            Page page(service, keychain);
            page.install();
            std::filesystem::copy(library, shallow, std::filesystem::copy_options::recursive);
            std::filesystem::remove_all(library);
            const struct {
                std::string picked, refusal;
            } picks[] = {
                {shallow, "Local da instalação inválido. (" + shallow + ")"},
                {library, "Pasta não encontrada. (" + library + ")"},
            };
            for (const auto& pick : picks) {
                page.main.folders = {pick.picked};
                EXPECT_EQ(page.job("relocate", "error")["message"], pick.refusal);
                EXPECT_EQ(page.state()["missing"], Json::parse("[101]"));
            }
            std::filesystem::create_directories(folder_of(moved));
            std::filesystem::copy(shallow, moved, std::filesystem::copy_options::recursive);
            page.main.folders = {moved};
            page.job("relocate", "referenceUpdated");
            expect_registered_at(moved);
        },
        [] {
            ::mkdir("/Volumes", 0755);
            ::chmod("/Volumes", 01777);
        });
}

// A backup folder above the copy of the library is refused naming the copy, with nothing
// recorded or copied; the copy itself is installed, and no command after it changes a byte
// beside the copy.
TEST(RealServices, ABackupFolderAboveTheCopyIsRefusedNamingTheCopy) {
    at_each_depth(true, [](Page& page, const BesideTheUser& place) {
        const std::string& copy = place.lib;
        run_offered(page, to_the_trash, "uninstalled");
        const std::string last = account_folder + "/last-install-folder.txt";
        const std::string last_before = text_of(last);

        page.main.folders = {above, libraries};
        EXPECT_EQ(page.job("backup", "error")["message"], deeper_refusal + copy + ")");
        EXPECT_EQ(page.main.folders.size(), 1u);  // the destination was never asked
        EXPECT_FALSE(present(library));
        EXPECT_EQ(text_of(last), last_before);
        EXPECT_FALSE(names(account_folder + "/installations.json", "Cordas"));

        page.main.folders = {copy, libraries};
        EXPECT_EQ(page.job("backup", "done")["destination"], library);
        expect_registered_at(library);
        run_each_offered_to_an_installed_library(page);
        page.install();
        trashed_among_the_user_files(page, place, library);
    });
}

// A record that names the folder above the library, as an older version's relocation left it:
// the library is missing, every command refuses before it changes anything, and relocating to
// the library's own folder mends it, release included.
TEST(RealServices, ARecordNamingTheFolderAboveTheLibraryIsRefusedUntilTheLibraryIsRelocated) {
    at_each_depth(false, [](Page& page, const BesideTheUser& place) {
        const std::string& lib = place.lib;
        registered_at_by_hand(lib, above);
        const auto own = tree(lib);
        EXPECT_EQ(page.state()["missing"], Json::parse("[101]"));

        const Offered update = {"update", {}};
        const Offered configure = {"configure", {}};
        for (const Offered& command : {to_the_trash, keep_folder, repair_update, repair_backup,
                                       repair_clean, reinstall_clean, update, configure}) {
            // An update needs an installed library, which this one no longer counts as.
            Json refused = run_offered(page, command, "error");
            EXPECT_EQ(refused["message"], command.action == std::string("update")
                                              ? "Instale a biblioteca antes de atualizar."
                                              : record_refusal + above + ")");
            EXPECT_EQ(outside(above, lib), place.beside);
            EXPECT_EQ(tree(lib), own);
        }
        expect_user_files_only_in(above);

        page.main.folders = {above};
        EXPECT_EQ(page.job("relocate", "error")["message"], deeper_refusal + lib + ")");
        page.main.folders = {lib};
        page.job("relocate", "referenceUpdated");
        expect_registered_at(lib);
        Json state = page.state();
        EXPECT_EQ(state["installed"], Json::parse("[101]"));
        EXPECT_EQ(state["installedReleases"]["101"]["instruments"], "I1");
        trashed_among_the_user_files(page, place, lib);
    });
}

// A destination typed in the picker that does not exist is made, level by level; a backup
// folder that does not exist, or a destination through a link, is refused naming it.
TEST(RealServices, ATypedFolderThatDoesNotExistIsMadeOrRefusedNamingIt) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        const std::string typed = "/Users/Shared/Nova/Bibliotecas";
        page.main.folders = {typed};
        EXPECT_EQ(page.job("install", "done")["destination"], typed + "/Cordas");
        expect_registered_at(typed + "/Cordas");
        const std::string copy = "/Users/Shared/Backups/Cordas";
        std::filesystem::create_directories(folder_of(copy));
        std::filesystem::copy(typed + "/Cordas", copy, std::filesystem::copy_options::recursive);
        run_offered(page, to_the_trash, "uninstalled");

        const std::string last = account_folder + "/last-install-folder.txt";
        std::filesystem::create_symlink(libraries, "/Users/Shared/Ligada");
        const struct {
            std::deque<std::optional<std::string>> picks;
            std::string refusal;
        } refused[] = {
            {{"/Users/Shared/Sem Backup", libraries},
             "Pasta não encontrada. (/Users/Shared/Sem Backup)"},
            {{copy, "/Users/Shared/Ligada/Nova"},
             "Escolha uma pasta real, sem links ou redirecionamentos. (/Users/Shared/Ligada/Nova)"},
        };
        for (const auto& pick : refused) {
            page.main.folders = pick.picks;
            EXPECT_EQ(page.job("backup", "error")["message"], pick.refusal);
            EXPECT_EQ(text_of(last), typed);
            EXPECT_FALSE(present(libraries + "/Nova"));
        }

        const std::string other = "/Users/Shared/Outra Nova/Libs";
        page.main.folders = {copy, other};
        EXPECT_EQ(page.job("backup", "done")["destination"], other + "/Cordas");
        expect_registered_at(other + "/Cordas");
        EXPECT_EQ(text_of(last), other);
    });
}

// After a relocation the library keeps its release, so the page offers "Atualizar" once the
// catalogue has a newer one, and the update runs in the new folder.
TEST(RealServices, ARelocatedLibraryKeepsItsReleaseAndIsUpdatedInItsNewFolder) {
    as_user([](auto& service, auto keychain) {
        Page page(service, keychain);
        page.install();
        move_library();
        page.main.folders = {moved};
        page.job("relocate", "referenceUpdated");
        Json state = page.state();
        EXPECT_EQ(state["installedReleases"]["101"],
                  Json::parse(R"({"instruments":"I1","samples":"S1"})"));

        Json newer = served_library();
        newer["releases"]["instruments"] = "I2";
        newer["files"].push_back(
            data_file("Instruments/Viola.nki", transfer_fixtures::instrument_playing("arco.wav")));
        service.publish(newer);
        for (const Json& entry : page.state()["catalog"]) {
            if (entry["id"] != product) continue;
            EXPECT_EQ(entry["releases"]["instruments"], "I2");
        }
        Json done = page.job("update", "done");
        EXPECT_EQ(done["destination"], moved);
        EXPECT_EQ(done["updated"], true);
        expect_registered_at(moved);
        EXPECT_EQ(page.state()["installedReleases"]["101"]["instruments"], "I2");
    });
}

namespace {

// A job that fails on a system prepared for it: `as_root` prepares the system, `prepare` the page
// as the user, then the job `action` runs and its error must read `expected`.
struct FailureCase {
    const char* name;
    std::function<void()> as_root;
    std::function<void(Page&)> prepare;
    const char* action;
    std::string expected;
    // What the page translates the failure by, where the case shows it.
    std::optional<Json> failure = std::nullopt;
};

void expect_each_failure(std::span<const FailureCase> cases) {
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        as_user(
            [&](auto& service, auto keychain) {
                Page page(service, keychain);
                c.prepare(page);
                const Json failed = page.job(c.action, "error");
                EXPECT_EQ(failed["message"], c.expected);
                if (c.failure) {
                    EXPECT_EQ(failed["failure"], *c.failure);
                }
            },
            c.as_root);
    }
}

}  // namespace

// A failure of the system reaches the page naming the file or folder it concerns: a full volume
// as the destination, Kontakt's records in a closed folder, an unreadable sample in the copy
// installed from a backup.
TEST(RealServices, ASystemFailureNamesTheFileOrFolderItConcerns) {
    const std::string full = "/Volumes/Full";
    const std::string copy = "/Users/Shared/Backups/Cordas";
    const std::string preferences = home + "/Library/Preferences";
    const FailureCase cases[] = {
        {"a full volume",
         [&] {
             std::filesystem::create_directories(full);
             ASSERT_EQ(::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k,mode=0777"), 0);
         },
         [&](Page& page) { page.main.folders = {full}; }, "install",
         vantoria_core::os_error_text(ENOSPC) + " (" + full + "/Cordas/Instruments/Violino.nki)",
         vantoria_test::os_failure(ENOSPC, full + "/Cordas/Instruments/Violino.nki")},
        {"a closed installed_products folder",
         {},
         [](Page& page) {
             std::filesystem::create_directories(kontakt::installed_products);
             ASSERT_EQ(::chmod(kontakt::installed_products, 0555), 0);
             page.main.folders = {libraries};
         },
         "install",
         "VT-D1-116-001-001 (" + product_record + ")",
         Json{{"kind", "support"}, {"code", "VT-D1-116-001-001"}, {"path", product_record}}},
        {"a closed Preferences folder",
         {},
         [&](Page& page) {
             std::filesystem::create_directories(preferences);
             ASSERT_EQ(::chmod(preferences.c_str(), 0555), 0);
             page.main.folders = {libraries};
         },
         "install",
         "VT-D1-113-001-002 (" + user_plist + ")"},
        {"an unreadable sample in the backup",
         {},
         [&](Page& page) {
             page.install();
             std::filesystem::create_directories(folder_of(copy));
             std::filesystem::copy(library, copy, std::filesystem::copy_options::recursive);
             run_offered(page, to_the_trash, "uninstalled");
             ASSERT_EQ(::chmod((copy + "/Samples/arco.wav").c_str(), 0), 0);
             page.main.folders = {copy, libraries};
         },
         "backup",
         vantoria_core::os_error_text(EACCES) + " (" + copy + "/Samples/arco.wav)",
         vantoria_test::os_failure(EACCES, copy + "/Samples/arco.wav")},
    };
    expect_each_failure(cases);
}

// The writer's failures come with their support code and the system-wide record they concern: a
// record it cannot write (a read-only /Library/Preferences, a Service Center volume without
// room), and a record it will not remove (it describes another library, or was changed).
TEST(RealServices, AFailureOfTheWriterNamesTheSystemRecordItConcerns) {
    const std::string service_center = folder_of(xml);
    auto failed = [](const std::string& stage, const std::string& code, const std::string& path) {
        return "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, "
               "entre em contato com o suporte. Código: VT-201-" +
               stage + ". " + code + " (" + path + ")";
    };
    auto mounted = [](const std::string& folder, unsigned long flags, const char* options) {
        return [=] {
            std::filesystem::create_directories(folder);
            ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", flags, options), 0);
        };
    };
    const FailureCase cases[] = {
        {"a read-only Preferences folder", mounted(folder_of(plist), MS_RDONLY, "mode=0755"),
         [](Page& page) { page.main.folders = {libraries}; }, "install",
         failed("106", "VT-D1-104-001-002", plist)},
        {"a Service Center without room", mounted(service_center, 0, "mode=0755,nr_inodes=1"),
         [](Page& page) { page.main.folders = {libraries}; }, "install",
         failed("106", "VT-D1-103-003-043", xml)},
        {"a Service Center XML of another library",
         {},
         [](Page& page) {
             page.install();
             std::string other = text_of(xml);
             other.insert(other.find("<HU>") + 4, "X");
             ASSERT_TRUE(RootHand::write(xml, other));
         },
         "uninstall",
         failed("306", "VT-D1-106-001-003", xml)},
        {"a system list changed by another installation",
         {},
         [](Page& page) {
             page.install();
             ASSERT_TRUE(
                 RootHand::write(plist,
                                 "<plist version=\"1.0\"><dict><key>ContentDir</key>"
                                 "<string>/Users/Shared/Elsewhere/</string></dict></plist>"));
         },
         "uninstall",
         failed("306", "VT-D1-106-002-003", plist)},
    };
    expect_each_failure(cases);
}

// ---- what the random journey found ----------------------------------------------------------

namespace {

// A process of the user's that looks like a music host: a copy of sleep by that name, ended
// when dropped.
class HostLookAlike {
  public:
    explicit HostLookAlike(const std::string& name) : path_("/tmp/" + name) {
        std::filesystem::copy_file("/bin/sleep", path_,
                                   std::filesystem::copy_options::overwrite_existing);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(path_.c_str(), path_.c_str(), "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~HostLookAlike() {
        if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
        std::filesystem::remove(path_);
    }
    bool started() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

  private:
    std::string path_;
    pid_t pid_ = -1;
};

}  // namespace

// The browser artwork asks the application's own music-host check: where that check finds the
// hosts idle (here by the test's decree, which another test's look-alike of a music host does not
// break), the installation writes the artwork and is done.
TEST(RealServices, TheArtworkAsksTheApplicationsMusicHostCheck) {
    as_user([](auto& service, auto keychain) {
        HostLookAlike host("REAPER");
        ASSERT_TRUE(host.started());
        Page page(service, keychain);
        page.install();
        Json owned = Json::parse(text_of(owners), nullptr, false);
        EXPECT_TRUE(owned.is_object() && owned.contains("cordas")) << text_of(owners);
    });
}

// A library installed through a bind mount of its parent: the Trash, which a bind mount's
// folder cannot be moved into, refuses it at once naming the folder, with nothing changed; the
// uninstallation keeping the folder then finishes.
TEST(RealServices, ALibraryReachedThroughABindMountIsUninstalledKeepingItsFolder) {
    as_user([](auto& service, auto keychain) {
        const std::string mirror = "/Users/Shared/Espelho";
        std::filesystem::create_directories(mirror);
        ASSERT_TRUE(RootHand::bind(libraries, mirror));
        Page page(service, keychain);
        page.main.folders = {mirror};
        EXPECT_EQ(page.job("install", "done")["destination"], mirror + "/Cordas");
        const auto before = bytes_outside(mirror + "/Cordas");
        EXPECT_EQ(run_offered(page, to_the_trash, "error")["message"],
                  "Não foi possível mover a biblioteca para a Lixeira. (" + mirror + "/Cordas)");
        EXPECT_EQ(bytes_outside(mirror + "/Cordas"), before);
        EXPECT_EQ(trashed(), std::vector<std::string>{});
        run_offered(page, keep_folder, "uninstalled");
        EXPECT_TRUE(present(mirror + "/Cordas/Cordas.nicnt"));
        EXPECT_TRUE(RootHand::unmount(mirror));
    });
}
