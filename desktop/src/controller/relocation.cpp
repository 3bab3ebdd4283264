// Repairing a library whose recorded folder is gone: relocation registers it in Kontakt again
// at the folder the user points to; reference clearing removes Kontakt's records of it and
// forgets the installation, so that it can be installed afresh. No library folder is deleted.
#include <algorithm>

#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/activation/plan.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/identity.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;
using vantoria_core::authorization::Operation;

constexpr const char* not_missing_message =
    "A biblioteca não está com local ausente. Atualize a lista.";
constexpr const char* invalid_folder_message = vantoria_core::messages::invalid_folder;
constexpr const char* invalid_name_message = vantoria_core::messages::invalid_name;
constexpr const char* unidentified_message =
    "Não foi possível identificar com segurança os registros desta biblioteca. A limpeza não "
    "foi concluída.";
constexpr const char* available_again_message =
    "A pasta voltou a estar disponível. Atualize a lista.";
constexpr const char* other_library_message = "O NICNT selecionado pertence a outra biblioteca.";
constexpr const char* removal_unfinished_message =
    "A remoção dos registros desta biblioteca do Kontakt não foi concluída. Use “Limpar "
    "referências” para concluí-la.";

constexpr const char* clear_title = "Limpar referências?"_tr;
const Button clear_button{"clearReferences", "Limpar referências"_tr};

bool contains(const std::vector<uint32_t>& list, uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// {type:"referenceUpdated", id, state, message}, with the state as it stands now.
void report(const App& app, uint32_t id, const char* message) {
    app.send({{"type", "referenceUpdated"},
              {"id", id},
              {"state", app.shown_state()},
              {"message", message}});
}

// Whether the user answers the question with "Limpar referências".
Result<void> confirm_clearing(const App& app, const std::string& description) {
    if (TRY(app.ask(clear_title, description, {clear_button, cancel_button()})) != clear_button.id)
        return fail(declined());
    return {};
}

std::string bookkeeping(const App& app) {
    return vantoria_core::paths::join(app.root(), "modern-browser");
}

// The refusal when the library's records cannot be identified; it names a system-wide record
// that is there but cannot be read, when there is one.
Result<void> unidentified(const App& app, const std::string& name) {
    const auto& records = app.services().records;
    if (auto damaged = records ? records->damaged_record(name) : std::nullopt)
        return fail(kontakt::naming(unidentified_message, *damaged));
    return fail(unidentified_message);
}

// The user-level records and the artwork of a removal that stopped after Kontakt's system-wide
// records were gone; nothing when no removal was under way.
Result<void> finish_removal(App& app, uint32_t id) {
    auto mark = TRY(read_mark(app.account_root(), Mark::removal, id));
    auto record = mark ? record_from(copied(*mark, "record")) : std::nullopt;
    if (!record) return {};
    const auto& services = app.services();
    TRY(services.records->unregister_user(*record, TRY(platform_paths::user_home())));
    return services.artwork->uninstall(
        {*record, id, TRY(platform_paths::user_home()), bookkeeping(app)});
}

// The system holds no records of the library: only the controller's own record goes, after a
// question, without the administrator right and without closing Kontakt.
Result<void> forget_saved_place(App& app, uint32_t id, const Json& entry, const Control& control) {
    auto name = text_if(entry, "name");
    if (!name) return fail(invalid_name_message);
    if (!TRY(app.services().records->records_absent(*name))) return unidentified(app, *name);
    TRY(confirm_clearing(app,
                         "Os registros do sistema não estão presentes. Remover o local antigo "
                         "salvo pelo launcher? Nenhuma pasta será apagada."_tr));
    TRY(control.checkpoint());
    TRY(finish_removal(app, id));
    TRY(app.forget_installation(id));
    report(app, id,
           "O local antigo foi removido do launcher. Você já pode instalar a biblioteca "
           "novamente."_tr);
    return {};
}

// Kontakt's records are another installation's, at `elsewhere`: only this account's own record
// of the library, at `recorded`, goes after a question; Kontakt's records, the artwork and that
// folder stay. Records that changed meanwhile are refused.
Result<void> forget_own_references(App& app, uint32_t id, const std::string& recorded,
                                   const std::string& elsewhere, const Control& control) {
    TRY(confirm_clearing(app, std::string(kept_elsewhere_message) + elsewhere));
    TRY(control.checkpoint());
    if (app.registered_elsewhere(id, recorded) != elsewhere) return unidentified(app, "");
    TRY(app.forget_installation(id, true));
    app.state_event();
    report(app, id, "Referências da biblioteca removidas."_tr);
    return {};
}

// The administrator right, Kontakt closed, the mark of the run under way, then the privileged
// step.
Result<void> authorized_step(App& app, Operation operation, uint32_t id, const Metadata& record,
                             const std::optional<std::string>& installation, const Control& control,
                             Mark mark, const Json& content) {
    TRY(app.services().privileged->authorize());
    TRY(app.close_hosts(control, close_for_references));
    TRY(control.checkpoint());
    app.progress(id, operation == Operation::register_library
                         ? "Atualizando o local da biblioteca"_tr
                         : "Removendo os registros da biblioteca"_tr);
    auto plan = TRY(activation::registration_plan(operation, id, record, installation));
    TRY(write_mark(app.account_root(), mark, id, content));
    return app.services().privileged->apply(plan, app.resources());
}

// The picked folder is a library's own: its top holds a NICNT (a library found deeper is refused
// naming its folder), it lies where every later command accepts a library folder, and apart
// from every other library. Whose NICNT it is the inspection tells.
Result<void> check_pick(const App& app, uint32_t id, const std::string& picked,
                        const Metadata& registered) {
    const auto library = kontakt::Identity::of(registered);
    TRY(kontakt::library_at_top(
        picked, [&](const std::string&, const auto& hints) { return library.matches(hints); }));
    const std::string canonical = TRY(vantoria_core::files::real_folder_path(picked));
    if (!acceptable_place(canonical)) return fail(kontakt::naming(bad_place_message, picked));
    return app.apart_from_other_libraries(id, canonical);
}

Result<void> relocate(App& app, uint32_t id, const Json& entry, const Metadata& registered,
                      const Control& control) {
    const std::string picked =
        TRY(app.pick("Selecione a pasta da biblioteca que contém o NICNT"_tr,
                     vantoria_core::paths::parent(registered.library).value_or("/")));
    TRY(check_pick(app, id, picked, registered));
    const Metadata record = TRY(app.services().installer->inspect(picked, catalog_version(entry)));
    if (kontakt::Identity::of(record) != kontakt::Identity::of(registered))
        return fail(other_library_message);

    const AccountFiles files = app.account_root();
    const auto installation = TRY(files.installation_of(id));
    TRY(authorized_step(app, Operation::register_library, id, record, installation, control,
                        Mark::relocation, {{"source", registered.library}, {"target", picked}}));
    const auto& services = app.services();
    TRY(services.records->register_user(record, TRY(platform_paths::user_home())));
    TRY(services.artwork->relocate(
        {registered, record, id, TRY(platform_paths::user_home()), bookkeeping(app)}));
    // The release stays known, so that the card keeps its updates.
    TRY(app.client().move_release(id, registered.library, picked, [&](const std::string& folder) {
        return static_cast<bool>(kontakt::holds(folder, kontakt::Identity::of(registered)));
    }));
    TRY(files.remember(id, picked));

    std::vector<uint32_t> installed_ids = app.registered_ids();
    if (!contains(installed_ids, id)) installed_ids.push_back(id);
    TRY(app.accounts().update(app.owned(), installed_ids));
    TRY(accounts::call(
        app.client(), "installation-complete",
        {{"installation", installation ? Json(*installation) : Json()}, {"product", id}}));
    TRY(files.set_pending(id, false));
    // A job of the library that stopped when its folder went away is over with the relocation.
    TRY(files.remove_job_record(id));
    TRY(remove_mark(files, Mark::relocation, id));
    app.state_event();
    report(app, id, "Local da biblioteca atualizado."_tr);
    return {};
}

Result<void> clear(App& app, uint32_t id, const Metadata& registered, const Control& control) {
    TRY(confirm_clearing(app,
                         "Os registros desta biblioteca serão removidos do Kontakt. Nenhuma "
                         "pasta da biblioteca será apagada e sua compra continuará na conta."_tr));
    TRY(authorized_step(app, Operation::unregister_library, id, registered, std::nullopt, control,
                        Mark::removal,
                        {{"job", "clearReferences"}, {"record", record_json(registered)}}));
    const auto& services = app.services();
    TRY(services.records->unregister_user(registered, TRY(platform_paths::user_home())));
    TRY(services.artwork->uninstall(
        {registered, id, TRY(platform_paths::user_home()), bookkeeping(app)}));
    TRY(app.forget_installation(id));
    TRY(app.account_root().set_pending(id, false));
    app.state_event();
    report(app, id, "Referências da biblioteca removidas."_tr);
    return {};
}

}  // namespace

Result<void> App::repair_reference(uint32_t id, bool relocation, const ControlHandle& control) {
    const auto& s = services_;
    TRY(relocation ? available(s.records, s.installer, s.privileged, s.artwork)
                   : available(s.records, s.privileged, s.artwork));
    TRY(sync());
    // A removal under way has taken records away already: only the clearing finishes it, also
    // once the controller has begun to forget the folder.
    const AccountFiles files = account_root();
    const bool removing = marked(files, Mark::removal, id);
    if (!contains(owned(), id) || (!contains(missing(), id) && (relocation || !removing)))
        return fail(not_missing_message);
    if (relocation && removing) return fail(removal_unfinished_message);
    const Json entry = TRY(metadata(id));
    auto folder_name = text_if(entry, "folder");
    if (!folder_name) return fail(invalid_folder_message);

    // The folder the library was recorded at, before the relocation under way if there is one,
    // and where that relocation was taking it.
    const auto moving = TRY(read_mark(files, Mark::relocation, id));
    const auto recorded = text_if(TRY(files.locations()), std::to_string(id));
    const auto old_folder = moving ? text_if(*moving, "source") : recorded;
    const auto new_folder = moving ? text_if(*moving, "target") : std::nullopt;
    std::vector<std::string> folders;
    for (const auto& folder : {old_folder, new_folder, recorded})
        if (folder && std::find(folders.begin(), folders.end(), *folder) == folders.end())
            folders.push_back(*folder);

    auto registered = s.records->find_reference(text_if(entry, "name").value_or(""), folders);
    if (!registered) {
        if (relocation) return unidentified(*this, text_if(entry, "name").value_or(""));
        return forget_saved_place(*this, id, entry, *control);
    }
    // Kontakt's records at a folder that none of this installation's runs took the library to
    // are another installation's.
    if (!relocation && old_folder)
        if (auto elsewhere = registered_elsewhere(id, *old_folder);
            elsewhere && std::find(folders.begin(), folders.end(), *elsewhere) == folders.end())
            return forget_own_references(*this, id, *old_folder, *elsewhere, *control);
    if (old_folder) registered->library = *old_folder;
    if (holds_library(id, registered->library)) return fail(available_again_message);
    if (relocation) return relocate(*this, id, entry, *registered, *control);
    // A relocation that stopped half-way left the user-level records and the artwork at the old
    // folder or at the new one; the old one is gone, so the records at it are stale and the
    // removal goes by the new one.
    if (new_folder) registered->library = *new_folder;
    return clear(*this, id, *registered, *control);
}

}  // namespace vantoria_desktop::controller
