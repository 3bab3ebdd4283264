// Uninstallation: Kontakt's system-wide records go through the privileged "unregister" step,
// then the user-level records and the browser artwork; the library folder goes to the Trash
// only when the user asks, and the controller forgets the installation. The purchase stays.
#include <algorithm>

#include "core/src/paths/paths.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/activation/plan.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;

constexpr const char* unavailable_product_message = "Produto indisponível.";

// Asks for the confirmation; true when the folder is to go to the Trash as well. `elsewhere` is
// the folder of the installation whose Kontakt records stay, when they are another's.
Result<bool> confirm_uninstall(const App& app, const Json& entry, const std::string& folder,
                               const std::optional<std::string>& elsewhere) {
    const std::string name = text_if(entry, "name").value_or("esta biblioteca"_tr);
    std::string description =
        "Deseja desinstalar " + name +
        "? Sua compra continuará na conta.\n\nMarque a opção abaixo para enviar a pasta à "
        "Lixeira. Desmarcada, a pasta será mantida no disco. Se a Lixeira não comportar a "
        "pasta, o sistema pedirá confirmação antes de excluir permanentemente.\n\n"_tr +
        folder;
    if (elsewhere) description += "\n\n" + std::string(kept_elsewhere_message) + *elsewhere;
    const Button cancel = cancel_button();
    Json answer = TRY(app.ui({{"kind", "confirmUninstall"},
                              {"title", "Desinstalar biblioteca?"},
                              {"description", description},
                              {"buttons",
                               {{{"id", "uninstall"}, {"label", "Desinstalar"}},
                                {{"id", cancel.id}, {"label", cancel.label}}}}}));
    if (!flag(answer, "confirmed")) return fail(declined());
    return flag(answer, "moveToTrash");
}

}  // namespace

Result<void> App::uninstall(uint32_t id, const ControlHandle& control) {
    TRY(available(services_.installer, services_.privileged, services_.records, services_.artwork,
                  services_.trash));
    TRY(sync());
    const auto owned_ids = owned();
    if (std::find(owned_ids.begin(), owned_ids.end(), id) == owned_ids.end())
        return fail(unavailable_product_message);
    const Json entry = TRY(metadata(id));
    const AccountFiles files = account_root();
    const std::string folder = TRY(files.installed_path(id));
    // A library that the user put inside the folder stays where it is when the folder does;
    // the folder goes to the Trash only without one.
    TRY(recorded_library(id, folder));
    const bool to_trash =
        TRY(confirm_uninstall(*this, entry, folder, registered_elsewhere(id, folder)));
    if (to_trash) TRY(holds_no_other_library(id, folder, folder_holds_library_message));
    TRY(control->checkpoint());
    if (registered_elsewhere(id, folder)) return uninstall_here(id, folder, to_trash);
    TRY(services_.privileged->authorize());
    TRY(close_hosts(*control, close_for_uninstallation));

    const Metadata record = TRY(services_.installer->inspect(folder, catalog_version(entry)));
    const std::string bookkeeping = vantoria_core::paths::join(root_, "modern-browser");
    // What can still refuse does so before the Trash and the privileged step, which stay done.
    TRY(services_.artwork->check_removal(
        {record, id, TRY(platform_paths::user_home()), bookkeeping}));
    progress(id, "Desinstalando biblioteca");
    const auto plan = TRY(
        activation::registration_plan(vantoria_core::authorization::Operation::unregister_library,
                                      id, record, TRY(files.installation_of(id))));
    TRY(control->checkpoint());
    TRY(recorded_library(id, folder));
    if (to_trash) TRY(holds_no_other_library(id, folder, folder_holds_library_message));
    // From here on the run can only go forward: should it stop, the mark lets the reference
    // clearing of the library finish what is left once the folder is in the Trash.
    TRY(write_mark(files, Mark::removal, id,
                   {{"job", "uninstall"}, {"record", record_json(record)}}));
    if (to_trash) TRY(services_.trash(folder));
    // A run that stopped after the privileged step left no system records to remove: this
    // run finishes the rest.
    if (!TRY(services_.records->records_absent(record.name)))
        TRY(services_.privileged->apply(plan, resources_));

    TRY(services_.records->unregister_user(record, TRY(platform_paths::user_home())));
    TRY(services_.artwork->uninstall({record, id, TRY(platform_paths::user_home()), bookkeeping}));
    TRY(forget_installation(id));
    state_event();
    send({{"type", "uninstalled"}, {"id", id}});
    return {};
}

// Kontakt's records of the library are another installation's: only this account's folder (when
// the user asks) and its own records go; Kontakt, the artwork and the other folder stay.
Result<void> App::uninstall_here(uint32_t id, const std::string& folder, bool to_trash) {
    TRY(recorded_library(id, folder));
    if (to_trash) TRY(holds_no_other_library(id, folder, folder_holds_library_message));
    progress(id, "Desinstalando biblioteca");
    if (to_trash) TRY(services_.trash(folder));
    TRY(forget_installation(id, true));
    state_event();
    send({{"type", "uninstalled"}, {"id", id}});
    return {};
}

}  // namespace vantoria_desktop::controller
