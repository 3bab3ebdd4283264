// The installation road, from the page's install button to Kontakt's library list, and its
// variants: installing from a local copy of the library (backup), installing again into the
// registered folder (repair, reinstall), updating it in place (update, updateSamples) and
// continuing an installation that did not finish (configure).
//
// Nothing is rolled back on failure: from the pending mark on, the state files say what is left
// to do, and configure picks the installation up from the job record.
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "core/src/registration/product_hints.hpp"
#include "core/src/result/messages.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/download_records.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/install.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/discover.hpp"
#include "desktop/src/kontakt/identity.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/listing.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;
using vantoria_core::paths::join;
namespace paths = vantoria_core::paths;

constexpr const char* last_folder_file = "last-install-folder.txt";

constexpr const char* not_owned_message = "Este produto não está disponível na sua conta.";
constexpr const char* already_installed_message = "A biblioteca já está instalada.";
constexpr const char* install_first_message = "Instale a biblioteca antes de atualizar.";
constexpr const char* invalid_name_message = vantoria_core::messages::invalid_name;
constexpr const char* no_folder_message = "Pasta não cadastrada no painel.";
constexpr const char* invalid_folder_message = "Pasta de biblioteca inválida.";
constexpr const char* not_apart_message = "Escolha um destino separado da origem.";
constexpr const char* invalid_target_message = vantoria_core::messages::invalid_destination;
constexpr const char* not_created_message = "Não foi possível criar a pasta escolhida.";
constexpr const char* unknown_release_message =
    "Versão não identificada. Use Reparar ou reinstalar primeiro.";

const Button update_files{"updateFiles", "Atualizar arquivos diferentes"};
const Button clean_install{"cleanInstall", "Instalação limpa"_tr};
const Button backup_first{"backupFirst", "Fazer backup antes de substituir"_tr};
const Button replace_without_backup{"replaceWithoutBackup", "Substituir sem backup"_tr};
const Button trash_and_install{"trashAndInstall", "Mover para a Lixeira e instalar"_tr};
const Button update_samples{"updateSamples", "Atualizar samples"};
const Button install_copy{"installCopy", "Instalar esta cópia"_tr};

bool contains(const std::vector<uint32_t>& list, uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// The folder above an absolute path; none for "/" or a relative path.
Result<std::string> parent_folder(const std::string& path) {
    auto parent = paths::parent(path);
    if (!path.starts_with('/') || !parent) return fail(invalid_target_message);
    return std::move(*parent);
}

// Every neighbour an installation reaches; one that is not there ends the run before it starts.
Result<void> ready(const Services& services) {
    return available(services.installer, services.privileged, services.records, services.artwork,
                     services.trash);
}

// One run of the road. `operation` starts as the action; a configure that resumes an update
// becomes that update.
struct Run {
    Run(App& app, uint32_t id, Operation action, ControlHandle handle)
        : app(app),
          files(app.account_root()),
          id(id),
          action(action),
          operation(action),
          handle(std::move(handle)) {}

    App& app;
    const AccountFiles files;
    const uint32_t id;
    const Operation action;
    Operation operation;
    const ControlHandle handle;
    const Control& control = *handle;

    Json entry;  // the catalogue entry
    std::string name, version, folder_name, installation;
    Json job = Json::object();  // the job record an earlier run left
    std::string picked;         // the destination as the picker returned it
    std::string destination, library, source;
    bool merge = false;
    bool backup = false;
    bool cleaned = false;  // the existing library folder went to the Trash
    // The library folder stood when the installation began: it is updated in place and never
    // made anew, should the user move it away meanwhile.
    bool existing = false;
    std::string backups;
    Metadata record;
    // The card's library, once a step has asked which it is.
    std::optional<kontakt::Identity> identity;

    const Services& services() const { return app.services(); }
    Result<void> read_job() {
        job = TRY(files.job_record(id));
        return {};
    }
};

// Ownership, and what the variants require of the installed list and the job record.
Result<void> check_account(Run& run) {
    if (!contains(run.app.owned(), run.id)) return fail(not_owned_message);
    if (run.action == Operation::backup && contains(run.app.installed(), run.id))
        return fail(already_installed_message);
    if (run.action == Operation::configure) {
        TRY(run.read_job());
        auto text = text_if(run.job, "operation");
        auto stored = text ? parse_operation(*text) : std::nullopt;
        if (!flag(run.job, "copied") && stored && is_update(*stored)) run.operation = *stored;
    }
    if (is_update(run.action) && !contains(run.app.installed(), run.id))
        return fail(install_first_message);
    return {};
}

// Name, version and folder name from the catalogue entry.
Result<void> read_entry(Run& run) {
    run.entry = TRY(run.app.metadata(run.id));
    auto name = text_if(run.entry, "name");
    if (!name) return fail(invalid_name_message);
    run.name = *name;
    run.version = catalog_version(run.entry);
    auto folder = text_if(run.entry, "folder");
    if (!folder) return fail(no_folder_message);
    if (folder->empty() || *folder == "." || *folder == ".." ||
        folder->find_first_of("/\\") != std::string::npos)
        return fail(invalid_folder_message);
    run.folder_name = *folder;
    return {};
}

// Why a folder typed in the picker cannot be made, naming it: a link on the way, or else that
// it could not be made.
vantoria_core::Error refused_folder(vantoria_core::Error error, const std::string& picked) {
    const bool link = error.is(vantoria_core::Error::Kind::malformed);
    return kontakt::naming(link ? std::move(error) : not_created_message, picked);
}

// The picked destination as it will stand once made: a folder typed in the picker that does
// not exist yet is made only after every refusal is decided, so its place is the real path of
// its nearest existing ancestor joined with the names still to be made.
Result<std::string> planned_destination(const std::string& picked) {
    std::vector<std::string> missing;
    std::string level = picked;
    while (!vantoria_core::files::present(level)) {
        const std::string name(paths::last_name(level));
        auto above = paths::parent(level);
        if (!above || name == "..") return fail(kontakt::naming(not_created_message, picked));
        missing.push_back(name);
        level = std::move(*above);
    }
    if (missing.empty()) return vantoria_core::files::real_folder_path(picked);
    auto reached = vantoria_core::files::real_folder_path(level);
    if (!reached) return fail(refused_folder(std::move(reached).error(), picked));
    std::string planned = std::move(*reached);
    for (auto name = missing.rbegin(); name != missing.rend(); ++name)
        planned = join(planned, *name);
    return planned;
}

// Makes the planned destination, level by level and without following links, once nothing
// refuses the installation any more.
Result<void> make_destination(const std::string& destination, const std::string& picked) {
    if (vantoria_core::files::present(destination)) return {};
    auto made = vantoria_core::files::make_folders(destination);
    if (!made) return fail(refused_folder(std::move(made).error(), picked));
    if (TRY(vantoria_core::files::real_folder_path(destination)) != destination)
        return fail(kontakt::naming(vantoria_core::files::not_a_real_folder, picked));
    return {};
}

// The library folder of an installation cancelled with its downloads kept, while its record
// stands.
std::optional<std::string> kept_downloads(const Run& run) {
    if (!flag(run.job, "discarded") || !flag(run.job, "downloadsKept")) return std::nullopt;
    return text_if(run.job, "target");
}

// The library the NICNT that the service publishes for the product names; none where nothing
// can tell (the service does not answer, its manifest names no NICNT whose bytes can be read).
// The request carries the identifier the installation will carry.
Result<std::optional<kontakt::Identity>> published_library(Run& run) {
    if (run.installation.empty()) {
        auto kept = TRY(run.files.installation_of(run.id));
        run.installation = kept ? *kept : vantoria_core::random::uuid_v4();
    }
    auto bytes = run.app.client().published_nicnt(run.id, run.installation, run.control,
                                                  vantoria_core::registration::nicnt_limit);
    if (!bytes && bytes.error().is(vantoria_core::Error::Kind::cancelled))
        return fail(std::move(bytes).error());
    if (!bytes || !*bytes) return std::nullopt;
    auto xml = vantoria_core::registration::extract(**bytes);
    if (!xml) return std::nullopt;
    auto hints = vantoria_core::registration::parse(*xml);
    if (!hints) return std::nullopt;
    return kontakt::Identity::of(*hints);
}

// The card's library, asked once in a run and only where a folder holding a library is to be
// told apart from it: as the account's and Kontakt's records know it, and where they know no HU
// and JDX (the card was never installed here), as the service publishes it.
Result<kontakt::Identity> card_library(Run& run) {
    if (run.identity) return *run.identity;
    kontakt::Identity known = run.app.library_identity(run.id);
    if (!known.name.empty() && (!known.hu || !known.jdx))
        if (auto published = TRY(published_library(run))) known = std::move(*published);
    run.identity = known;
    return known;
}

// The picked copy holds the product's library at its top and no other library below it. Asked
// at the pick and again before every step that acts, since the user may change the copy while
// a question is open.
Result<void> copy_check(Run& run) {
    TRY(kontakt::holds(run.source, TRY(card_library(run))));
    return run.app.holds_no_other_library(run.id, run.source, copy_holds_library_message);
}

// A copy of which nothing could tell whether it is the card's library (its name is the card's,
// its HU and JDX are known neither here nor at the service): the user is told which library it
// holds and confirms it; from then on the copy must stay that library. (A NICNT whose hints
// cannot be read is refused, naming it, where the copy's record is read.)
Result<void> confirm_copy(Run& run) {
    if (run.identity->hu && run.identity->jdx) return {};
    const auto held = kontakt::discover_in(TRY(vantoria_core::files::real_folder_path(run.source)));
    if (!held) return {};
    const std::string reply = TRY(
        run.app.ask("Instalar esta cópia?"_tr,
                    "Não foi possível confirmar com o servidor que esta cópia é da biblioteca " +
                        run.name + ".\n\nA cópia contém a biblioteca " + held->name + " (HU " +
                        held->hu + ", JDX " + held->jdx + ").\n\n" + run.source +
                        "\n\nContinue somente se esta for uma cópia da sua biblioteca."_tr,
                    {install_copy, cancel_button()}));
    if (reply != install_copy.id) return fail(declined());
    run.identity = kontakt::Identity::of(*held);
    return {};
}

// The copy a backup installs from, and the destination the user picks, starting where the
// downloads were kept or else where the last installation went. The copy must be a library's own
// folder, with its NICNT at the top.
Result<void> picked_places(Run& run) {
    if (run.operation == Operation::backup) {
        run.source = TRY(run.app.pick("Selecione a pasta de backup da biblioteca"_tr,
                                      run.services().source_root));
        TRY(copy_check(run));
        TRY(confirm_copy(run));
    }
    const std::string last = TRY(run.files.file(last_folder_file));
    auto start = vantoria_privileged::kontakt::read(last, state_file_limit);
    std::string initial = start ? *start : platform_paths::default_destination();
    if (auto kept = kept_downloads(run); kept && run.operation == Operation::install)
        if (auto parent = parent_folder(*kept)) initial = *parent;
    run.picked = TRY(run.app.pick("Onde deseja instalar a " + run.name + "?", initial));
    run.destination = TRY(planned_destination(run.picked));
    run.library = join(run.destination, run.folder_name);
    return {};
}

bool in_registered_folder(const Run& run) {
    return run.operation == Operation::repair || run.operation == Operation::reinstall ||
           is_update(run.operation);
}

// Whether a folder holds nothing at all (an empty folder, or none).
bool holds_nothing(const std::string& folder) {
    auto names = vantoria_privileged::kontakt::entry_names(folder);
    return !vantoria_core::files::present(folder) || (names && names->empty());
}

// A configure goes on in a folder that holds its library at the top, or no library yet (an
// installation stopped before its NICNT arrived); never in one that holds another library at
// its top, or its library only deeper.
Result<void> unfinished_library(const Run& run, const std::string& folder) {
    if (!vantoria_core::files::present(folder)) return {};
    std::vector<std::string> found;
    TRY(kontakt::find_nicnt(TRY(vantoria_core::files::real_folder_path(folder)), 0, found));
    // A registered library's card offers its relocation; an unfinished one's only its cancel.
    if (!found.empty())
        TRY(run.app.recorded_library(run.id, folder,
                                     run.app.registered(run.id)
                                         ? not_the_library_message
                                         : unfinished_not_the_library_message));
    return {};
}

// Checked at the moment a step is to change the library folder: the registered folder must hold
// its library at its top; a picked destination's existing folder must hold the library, or
// nothing at all. A library the user put inside the folder is left alone by the steps that
// keep the folder; the Trash step asks `whole_folder_check` as well.
Result<void> library_folder_check(Run& run) {
    if (in_registered_folder(run)) return run.app.recorded_library(run.id, run.library);
    if (run.operation == Operation::configure) return unfinished_library(run, run.library);
    // The folder where this product's downloads were kept may not hold its NICNT yet.
    if (auto kept = kept_downloads(run); kept && *kept == run.library)
        return unfinished_library(run, run.library);
    if (holds_nothing(run.library)) return {};
    return kontakt::holds(run.library, TRY(card_library(run)));
}

// The library folder goes to the Trash whole only when no other library lies below it.
Result<void> whole_folder_check(Run& run) {
    TRY(library_folder_check(run));
    return run.app.holds_no_other_library(run.id, run.library, folder_holds_library_message);
}

// The registered folder, or the target an interrupted configure left in its job record.
Result<void> registered_places(Run& run) {
    auto target = text_if(run.job, "target");
    if (run.operation == Operation::configure && target) {
        run.library = *target;
        // A registered library whose folder went away while its job ran is missing: its card
        // offers to point it at its folder again, and no download makes the folder anew under
        // its old name.
        if (run.app.registered(run.id) && !vantoria_core::files::present(*target))
            return fail(kontakt::naming(not_the_library_message, *target));
        run.destination = TRY(vantoria_core::files::real_folder_path(TRY(parent_folder(*target))));
        return library_folder_check(run);
    }
    const std::string registered = TRY(run.files.installed_path(run.id));
    if (run.operation == Operation::configure) TRY(unfinished_library(run, registered));
    run.destination = TRY(vantoria_core::files::real_folder_path(TRY(parent_folder(registered))));
    run.library =
        run.operation == Operation::configure ? join(run.destination, run.folder_name) : registered;
    return library_folder_check(run);
}

// The library folder may not lie inside the local library source folder, nor, for a backup,
// be nested with the copy it comes from.
Result<void> keep_apart(Run& run) {
    if (run.operation == Operation::backup) {
        TRY(copy_check(run));
        run.source = TRY(vantoria_core::files::real_folder_path(run.source));
        if (paths::inside(run.source, run.library) || paths::inside(run.library, run.source))
            return fail(not_apart_message);
    }
    auto origin = vantoria_core::files::real_folder_path(run.services().source_root);
    if (origin && paths::inside(run.library, *origin)) return fail(not_apart_message);
    // A library folder that every later command would refuse is refused now.
    if (run.operation != Operation::install && run.operation != Operation::backup) return {};
    if (!acceptable_place(run.library))
        return fail(kontakt::naming(bad_place_message, run.library));
    return run.app.apart_from_other_libraries(run.id, run.library);
}

// An update fetches what changed since the installed release of the library folder, which
// must therefore be known with both of its groups; without it the update cannot run, and it
// refuses before anything is written.
Result<void> release_known(const Run& run) {
    if (!is_update(run.operation)) return {};
    const Json record = installed_release(run.app.client(), run.id);
    const Json* releases = member(record, "releases");
    if (copied(record, "target") != Json(run.library) || !releases ||
        !text_if(*releases, "instruments") || !text_if(*releases, "samples"))
        return fail(unknown_release_message);
    return {};
}

Result<void> choose_places(Run& run) {
    if (run.operation == Operation::install || run.operation == Operation::backup)
        TRY(picked_places(run));
    else
        TRY(registered_places(run));
    if (run.operation != Operation::backup) run.source = run.library;
    TRY(keep_apart(run));
    return release_known(run);
}

Result<void> update_question(Run& run) {
    std::string reply;
    if (run.operation == Operation::update) {
        reply =
            TRY(run.app.ask("Atualizar biblioteca?",
                            "Somente arquivos novos ou alterados na versão publicada serão "
                            "atualizados. Como deseja tratar os .nki que serão substituídos?"_tr,
                            {backup_first, replace_without_backup, cancel_button()}));
        run.backup = reply == backup_first.id;
    } else {
        reply = TRY(run.app.ask("Atualizar biblioteca?",
                                "Os samples publicados serão atualizados. Salve seu trabalho e "
                                "feche também qualquer DAW que esteja usando esta biblioteca."_tr,
                                {update_samples, cancel_button()}));
        run.backup = true;
    }
    if (reply == cancel_choice) return fail(declined());
    run.merge = true;
    return {};
}

// A library folder already in the destination: update it in place, or move it to the Trash.
// The folder of a cancelled installation whose downloads were kept is taken up as it stands, as
// a continued installation would.
Result<void> existing_folder(Run& run) {
    struct stat info;
    if (::stat(run.library.c_str(), &info) != 0) return {};
    TRY(vantoria_core::files::real_folder_path(run.library));
    if (run.operation == Operation::install && kept_downloads(run) == run.library) {
        TRY(unfinished_library(run, run.library));
        run.merge = true;
        run.backup = true;
        return {};
    }
    // An empty folder is taken as the library's own; a folder of the user's or of another
    // library is refused before the question.
    if (holds_nothing(run.library)) return {};
    TRY(library_folder_check(run));
    const std::string reply = TRY(
        run.app.ask("Esta biblioteca já existe no destino"_tr,
                    run.library + "\n\nAtualizar copia apenas arquivos diferentes ou ausentes. "
                                  "Instalação limpa move a pasta atual inteira para a Lixeira."_tr,
                    {update_files, clean_install, cancel_button()}));
    if (reply == update_files.id) {
        const std::string how = TRY(run.app.ask(
            "Substituição de arquivos"_tr,
            "Os arquivos diferentes dos arquivos de origem serão substituídos. Como deseja tratar "
            "os instrumentos .nki modificados?"_tr,
            {backup_first, replace_without_backup, cancel_button()}));
        if (how == cancel_choice) return fail(declined());
        run.merge = true;
        run.backup = how == backup_first.id;
        return {};
    }
    if (reply != clean_install.id) return fail(declined());
    TRY(whole_folder_check(run));
    const std::string sure = TRY(
        run.app.ask("Fazer instalação limpa?"_tr,
                    "A pasta atual, incluindo presets e arquivos adicionais, será movida para a "
                    "Lixeira."_tr,
                    {trash_and_install, cancel_button()}));
    if (sure != trash_and_install.id) return fail(declined());
    TRY(run.app.close_hosts(run.control));
    TRY(keep_apart(run));
    TRY(whole_folder_check(run));
    TRY(run.services().trash(run.library));
    run.cleaned = true;
    return {};
}

Result<void> questions(Run& run) {
    if (is_update(run.operation)) return update_question(run);
    if (run.operation == Operation::configure) {
        run.merge = true;
        run.backup = true;
        return {};
    }
    return existing_folder(run);
}

// The administrator right, no Kontakt or music host running, and the state files that mark the
// installation as begun.
Result<void> begin(Run& run, bool write_job) {
    TRY(run.services().privileged->authorize());
    TRY(run.app.close_hosts(run.control));
    // The user may have changed the folders while a question was open: every check is made
    // again before the first write.
    TRY(keep_apart(run));
    if (!run.cleaned) TRY(library_folder_check(run));
    if (!run.picked.empty()) {
        // The picker starts there next time; kept only once nothing refuses the place.
        TRY(vantoria_core::account_storage::atomic(
            TRY(run.files.file(last_folder_file)),
            vantoria_core::encoding::utf8_lossy(run.picked)));
        TRY(make_destination(run.destination, run.picked));
    }
    run.existing = vantoria_core::files::present(run.library);
    run.installation = TRY(run.files.ensure_installation(run.id, run.installation));
    TRY(run.files.remember(run.id, run.library));
    TRY(run.files.set_pending(run.id, true));
    // A relocation or removal that stopped half-way is overtaken by the new installation.
    TRY(remove_mark(run.files, Mark::relocation, run.id));
    TRY(remove_mark(run.files, Mark::removal, run.id));
    if (write_job) {
        TRY(run.files.write_job_record(run.id,
                                       {{"copied", false},
                                        {"operation", std::string(operation_name(run.operation))},
                                        {"source", run.source},
                                        {"target", run.library}}));
    }
    run.backups = join(TRY(run.files.file("nki-backups")), vantoria_core::random::uuid_v4());
    return {};
}

// The record of the library in the source folder, naming the library folder.
Result<void> read_record(Run& run) {
    run.record = TRY(run.services().installer->inspect(run.source, run.version));
    // The copy may have changed after the last check; what is registered is what was read.
    const kontakt::Identity library = run.identity.value_or(run.app.library_identity(run.id));
    if (!library.matches(kontakt::Identity::of(run.record)))
        return fail(
            kontakt::naming(kontakt::other_library_message +
                                kontakt::described(kontakt::Identity::of(run.record), library),
                            run.source));
    TRY(keep_identity(run.files, run.id, run.record));
    run.record.library = vantoria_core::encoding::utf8_lossy(run.library);
    run.record.hfs = TRY(vantoria_privileged::kontakt::hfs(run.library));
    return {};
}

// The files that the library folder's installed release owns, as its record names them (the
// release's files and those of earlier releases left in place): a local copy over it may rename
// or replace only those.
std::vector<std::string> owned_files(const Run& run) {
    std::vector<std::string> owned;
    const Json record = installed_release(run.app.client(), run.id);
    if (copied(record, "target") != Json(run.library)) return owned;
    if (const Json* files = member(record, "files"); files && files->is_array())
        for (const Json& entry : *files)
            if (auto path = text_if(entry, "path")) owned.push_back(std::move(*path));
    if (const Json* kept = member(record, "kept"); kept && kept->is_array())
        for (const Json& path : *kept)
            if (path.is_string()) owned.push_back(path.get<std::string>());
    return owned;
}

InstallOptions options(const Run& run) {
    InstallOptions chosen;
    if (run.backup) chosen.backup = run.backups;
    chosen.bank = run.record.name;
    chosen.merge = run.merge;
    chosen.keep = true;
    if (run.operation == Operation::backup && run.merge) chosen.owned = owned_files(run);
    return chosen;
}

Result<void> download(Run& run) {
    run.app.send({{"type", "progress"},
                  {"id", run.id},
                  {"percent", 0},
                  {"phase", "prepare"},
                  {"message", "Preparando download"}});
    std::optional<std::string> group;
    if (run.operation == Operation::update) group = "instruments";
    if (run.operation == Operation::update_samples) group = "samples";
    TRY(run.app.client().download_selected(
        {.product = run.id,
         .installation = run.installation,
         .folder = run.folder_name,
         .target = run.library,
         .backup = run.backup ? std::optional<std::string>(run.backups) : std::nullopt,
         .group = group,
         .existing = run.existing},
        run.control, run.app.download_progress(run.id)));
    TRY(read_record(run));
    const auto paths = TRY(run.app.client().downloaded_paths(run.id));
    return run.services().installer->index_download(
        {.library = run.library,
         .paths = paths,
         .control = run.handle,
         .options = options(run),
         .progress = run.app.local_progress(run.id, true)});
}

// The copy in place, and the installed release's record naming the files it owns: a later
// local copy or repair may rename or remove exactly those.
Result<void> copy_local(Run& run) {
    TRY(read_record(run));
    std::vector<std::string> installed;
    TRY(run.services().installer->install_full(
        {.source = run.source,
         .destination = run.destination,
         .folder_name = run.folder_name,
         .control = run.handle,
         .options = options(run),
         .progress = run.app.local_progress(run.id, false),
         .installed = [&](const std::string& path) { installed.push_back(path); }}));
    return run.app.client().record_copy(run.id, run.library, installed);
}

// The library's files in place and indexed, and the job record saying so.
Result<void> put_in_place(Run& run) {
    TRY(run.operation == Operation::backup ? copy_local(run) : download(run));
    return run.files.write_job_record(
        run.id, {{"copied", true}, {"source", run.source}, {"target", run.library}});
}

// How the last step of each kind of installation reads.
const char* finishing_message(Operation operation) {
    switch (operation) {
        case Operation::update:
        case Operation::update_samples:
            return "Concluindo atualização"_tr;
        case Operation::repair:
            return "Concluindo reparo";
        case Operation::backup:
            return "Concluindo instalação do backup"_tr;
        default:
            return "Concluindo instalação"_tr;
    }
}

// Kontakt's system-wide and user-level records of the library.
Result<void> register_library(Run& run) {
    TRY(run.control.checkpoint());
    TRY(run.app.close_hosts(run.control));
    run.app.progress(run.id, finishing_message(run.operation));
    TRY(run.app.privileged_step(vantoria_core::authorization::Operation::register_library, run.id,
                                run.record, run.installation));
    TRY(run.services().records->register_user(run.record, TRY(platform_paths::user_home())));
    return run.control.checkpoint();
}

// The central service, the account's lists and the download records learn that the
// installation is complete; the page gets the done event.
Result<void> complete(Run& run, const std::vector<uint32_t>& reindex) {
    TRY(run.control.checkpoint());
    central::Client& client = run.app.client();
    TRY(accounts::call(client, "installation-complete",
                       {{"installation", run.installation}, {"product", run.id}}));
    std::vector<uint32_t> installed = run.app.registered_ids();
    if (!contains(installed, run.id)) installed.push_back(run.id);
    TRY(run.app.accounts().update(run.app.owned(), installed));
    if (run.operation != Operation::backup) TRY(client.complete_download(run.id));
    TRY(run.files.set_pending(run.id, false));
    TRY(run.files.remove_job_record(run.id));
    run.app.send({{"type", "done"},
                  {"id", run.id},
                  {"destination", run.library},
                  {"repair", run.operation == Operation::repair},
                  {"updated", is_update(run.operation)},
                  {"state", run.app.shown_state()},
                  {"kontaktReindex", reindex}});
    return {};
}

Result<void> finish(Run& run) {
    TRY(register_library(run));
    const auto reindex = TRY(install_artwork(run.app, run.id, run.entry, run.record, run.library));
    return complete(run, reindex);
}

// The files were copied and indexed before the interruption: only registration, artwork and
// completion are left, in the registered folder.
Result<void> resume_copied(Run& run) {
    run.library = TRY(run.files.installed_path(run.id));
    run.destination = TRY(parent_folder(run.library));
    TRY(run.app.recorded_library(run.id, run.library, unfinished_not_the_library_message));
    TRY(begin(run, false));
    run.record = TRY(run.services().installer->inspect(run.library, run.version));
    TRY(keep_identity(run.files, run.id, run.record));
    return finish(run);
}

}  // namespace

Result<void> App::install(uint32_t id, Operation action, ControlHandle control) {
    TRY(ready(services_));
    Run run(*this, id, action, std::move(control));
    TRY(sync());
    TRY(check_account(run));
    TRY(read_entry(run));
    if (action != Operation::configure) TRY(run.read_job());
    if (run.operation == Operation::configure && flag(run.job, "copied")) return resume_copied(run);
    TRY(choose_places(run));
    TRY(questions(run));
    TRY(begin(run, true));
    TRY(put_in_place(run));
    return finish(run);
}

}  // namespace vantoria_desktop::controller
