// The page's job commands: the sign-in steps and account commands, the folder commands and the
// discarding of an unfinished installation. The long flows have files of their own.
#include <map>
#include <string>

#include "core/src/encoding/utf8.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/download_records.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/identity.hpp"

namespace vantoria_desktop::controller {

namespace {

constexpr const char* wrong_current_password_message = "Senha atual incorreta.";

using vantoria_core::fail;

constexpr const char* administrator_only_message =
    "Cadastro disponível somente pelo administrador.";
constexpr const char* invalid_path_message = vantoria_core::messages::invalid_path;

uint32_t id_of(const Json& command) {
    return product_id(copied(command, "id"));
}

Json account_result(const char* step, Json members = Json::object()) {
    members["type"] = "accountResult";
    members["step"] = step;
    return members;
}

// The state event and the final "complete" of an account change.
Result<void> completed(App& app) {
    app.state_event();
    app.send(account_result("complete"));
    return {};
}

Result<void> paths(App& app, const Json& command) {
    TRY(app.sync());
    const uint32_t id = id_of(command);
    std::string path = TRY(app.account_root().installed_path(id));
    app.send({{"type", "paths"}, {"id", id}, {"path", path}});
    return {};
}

Result<void> open_path(App& app, const Json& command) {
    TRY(app.sync());
    std::string path = TRY(app.account_root().installed_path(id_of(command)));
    if (!vantoria_core::encoding::is_valid_utf8(path)) return fail(invalid_path_message);
    if (!app.services().open_folder) return fail(unavailable_message);
    return app.services().open_folder(path);
}

// Marks the job record of a pending installation as discarded, so that the pending list no
// longer offers to continue it; with the downloads kept, the record says so, and a later
// installation into the same folder takes them up. A product without a job record gets none.
Result<void> mark_discarded(const AccountFiles& files, uint32_t id, bool downloads_kept) {
    if (!files.unfinished(id)) return {};
    Json record = TRY(files.job_record(id));
    if (record.is_null()) return {};
    if (!record.is_object()) return fail(kontakt::not_an_object_message);
    record["discarded"] = true;
    if (downloads_kept) {
        record["downloadsKept"] = true;
    } else {
        record["copied"] = false;
        record.erase("downloadsKept");
    }
    return files.write_job_record(id, record);
}

// Whether the product's download receipt is of another installation: the accounts of this
// computer share it, and one that names a folder this account's records of the product do not
// (its job's folder, its recorded folder) is the download of another account's installation,
// which a discard here leaves alone, with its files and the download cache.
Result<bool> another_installations_download(const App& app, uint32_t id) {
    const Json receipt = TRY(read_json(app.client().receipt(id), Json()));
    auto target = text_if(receipt, "target");
    if (!target) return false;
    const AccountFiles files = app.account_root();
    const Json job = TRY(files.job_record(id));
    const Json recorded = TRY(files.locations());
    return text_if(job, "target") != target && text_if(recorded, std::to_string(id)) != target;
}

Result<uint64_t> delete_downloads(App& app, uint32_t id) {
    app.send({{"type", "progress"},
              {"id", id},
              {"percent", 0},
              {"phase", "cleanup"},
              {"message", "Excluindo downloads"}});
    if (TRY(another_installations_download(app, id))) {
        TRY(mark_discarded(app.account_root(), id, false));
        return uint64_t{0};
    }
    auto& client = app.client();
    // The older store is found through the manifest of the installation that downloaded into
    // it; a product that never had an installation here has nothing there, and a discard never
    // makes an installation identifier.
    std::optional<Json> manifest;
    if (legacy_downloads(client))
        if (auto installation = TRY(app.account_root().installation_of(id)))
            manifest = TRY(signed_manifest(client, id, *installation));
    // A folder of the download where another library stands now holds that library's files;
    // each folder is looked at once.
    std::map<std::string, bool> another;
    uint64_t freed = TRY(remove_downloads(client, id, manifest, [&](const std::string& folder) {
        auto [known, fresh] = another.try_emplace(folder, false);
        if (fresh) known->second = kontakt::library_at(folder) && !app.holds_library(id, folder);
        return known->second;
    }));
    TRY(mark_discarded(app.account_root(), id, false));
    return freed;
}

Result<void> discard_installation(App& app, const Json& command) {
    const uint32_t id = id_of(command);
    const AccountFiles files = app.account_root();
    TRY(files.folder());
    TRY(app.metadata(id));
    const bool deleting = flag(command, "deleteDownloads");
    const uint64_t freed = deleting ? TRY(delete_downloads(app, id)) : 0;
    if (!deleting) TRY(mark_discarded(files, id, true));
    // The job of a library still registered (a repair, an update) is over once discarded: the
    // library is shown installed, or missing, with its own commands.
    if (app.registered(id)) TRY(files.remove_job_record(id));
    TRY(files.set_pending(id, false));
    app.state_event();
    app.send({{"type", "installationDiscarded"},
              {"id", id},
              {"downloadsDeleted", deleting},
              {"freedBytes", freed}});
    return {};
}

using Handler = Result<void> (*)(App& app, const Json& command, const ControlHandle& control);

struct Bound {
    std::string_view action;
    Handler handler;
};

Result<void> account_first_access(App& app, const Json& command, const ControlHandle&) {
    TRY(app.accounts().first_access_request(text(command, "email")));
    app.send(account_result("resetLink", {{"email", copied(command, "email")}, {"token", ""}}));
    return {};
}

Result<void> account_reset_request(App& app, const Json& command, const ControlHandle&) {
    auto token = TRY(app.accounts().reset_request(text(command, "email")));
    app.send(account_result("resetLink",
                            {{"email", copied(command, "email")}, {"token", token.value_or("")}}));
    return {};
}

Result<void> account_email_request(App& app, const Json& command, const ControlHandle&) {
    TRY(app.sync());
    auto code =
        TRY(app.accounts().email_request(text(command, "email"), text(command, "password")));
    app.send(account_result("emailCode", {{"email", copied(command, "email")}, {"code", code}}));
    return {};
}

Result<void> account_email_confirm(App& app, const Json& command, const ControlHandle&) {
    TRY(app.sync());
    TRY(app.accounts().email_confirm(text(command, "code")));
    return completed(app);
}

Result<void> account_reset_confirm(App& app, const Json& command, const ControlHandle&) {
    TRY(app.accounts().reset_confirm(text(command, "token"), text(command, "newPassword"),
                                     text(command, "confirmation")));
    return completed(app);
}

Result<void> account_password(App& app, const Json& command, const ControlHandle&) {
    TRY(app.sync());
    auto changed = app.accounts().change_password(
        text(command, "password"), text(command, "newPassword"), text(command, "confirmation"));
    // Signed in already, the only password the service can find wrong is the current one.
    if (!changed && changed.error().is(vantoria_core::Error::Kind::refused) &&
        changed.error().code() == central::refusal::wrong_sign_in)
        return vantoria_core::fail(wrong_current_password_message);
    TRY(std::move(changed));
    return completed(app);
}

Result<void> account_profile_load(App& app, const Json&, const ControlHandle&) {
    Json reply = TRY(app.sync());
    app.send(account_result("profileLoaded", {{"profile", copied(reply, "profile")}}));
    return {};
}

// Only these command fields reach the central service.
Result<void> account_profile_save(App& app, const Json& command, const ControlHandle&) {
    Json fields = Json::object();
    for (const char* name : {"name", "birth_date", "cpf", "revision"})
        fields[name] = copied(command, name);
    Json reply = TRY(accounts::call(app.client(), "profile", std::move(fields)));
    app.send(account_result("profileSaved", {{"profile", copied(reply, "profile")}}));
    return {};
}

// The sign-in steps: each is followed by the account's state as `auth_state` shows it.
Result<void> login(App& app, const Json& command, const ControlHandle&) {
    TRY(app.accounts().login(text(command, "email"), text(command, "password"),
                             flag(command, "remember")));
    return app.auth_state();
}

Result<void> verify(App& app, const Json& command, const ControlHandle&) {
    TRY(app.accounts().verify(text(command, "code")));
    return app.auth_state();
}

Result<void> resend_code(App& app, const Json&, const ControlHandle&) {
    TRY(app.accounts().resend());
    return app.auth_state();
}

Result<void> cancel_verification(App& app, const Json&, const ControlHandle&) {
    app.accounts().cancel_verification();
    return app.auth_state();
}

Result<void> logout(App& app, const Json&, const ControlHandle&) {
    TRY(app.accounts().logout());
    app.state_event();
    return {};
}

// Every command the controller serves but the installation jobs, which are the operations of
// the installation road.
constexpr auto handlers = std::to_array<Bound>({
    {"state", [](App& app, const Json&, const ControlHandle&) { return app.auth_state(); }},
    {"login", login},
    {"verify", verify},
    {"resendCode", resend_code},
    {"cancelVerification", cancel_verification},
    {"logout", logout},
    {"accountFirstAccess", account_first_access},
    {"accountResetRequest", account_reset_request},
    {"accountEmailRequest", account_email_request},
    {"accountEmailConfirm", account_email_confirm},
    {"accountResetConfirm", account_reset_confirm},
    {"accountPassword", account_password},
    {"accountProfileLoad", account_profile_load},
    {"accountProfileSave", account_profile_save},
    {"paths",
     [](App& app, const Json& command, const ControlHandle&) { return paths(app, command); }},
    {"openPath",
     [](App& app, const Json& command, const ControlHandle&) { return open_path(app, command); }},
    {"refreshState",
     [](App& app, const Json&, const ControlHandle&) -> Result<void> {
         app.refresh_state();
         return {};
     }},
    {"discardInstallation",
     [](App& app, const Json& command, const ControlHandle&) {
         return discard_installation(app, command);
     }},
    {"uninstall",
     [](App& app, const Json& command, const ControlHandle& control) {
         return app.uninstall(id_of(command), control);
     }},
    {"relocate",
     [](App& app, const Json& command, const ControlHandle& control) {
         return app.repair_reference(id_of(command), true, control);
     }},
    {"clearReferences",
     [](App& app, const Json& command, const ControlHandle& control) {
         return app.repair_reference(id_of(command), false, control);
     }},
    {"register",
     [](App&, const Json&, const ControlHandle&) -> Result<void> {
         return fail(administrator_only_message);
     }},
});

template <class Row, size_t N, class Name>
constexpr std::array<std::string_view, N> names_of(const std::array<Row, N>& rows, Name name) {
    std::array<std::string_view, N> names{};
    for (size_t i = 0; i < N; ++i)
        names[i] = name(rows[i]);
    return names;
}

static_assert(commands::binds_exactly(names_of(handlers, [](const Bound& b) { return b.action; }),
                                      [](const commands::Command& command) {
                                          return commands::served_by_controller(command.kind) &&
                                                 command.kind != commands::Kind::installation_job;
                                      }),
              "the handlers are bound to exactly the commands of the table that the controller "
              "serves, each once");
static_assert(commands::binds_exactly(names_of(operation_names,
                                               [](const auto& o) { return o.second; }),
                                      [](const commands::Command& command) {
                                          return command.kind == commands::Kind::installation_job;
                                      }),
              "the operations of the installation road are the installation jobs of the table");

}  // namespace

std::map<std::string, CommandHandler, std::less<>> command_table() {
    std::map<std::string, CommandHandler, std::less<>> table;
    for (const auto& [action, handler] : handlers)
        table.emplace(action, handler);
    for (const auto& [operation, name] : operation_names) {
        table.emplace(name,
                      [operation](App& app, const Json& command, const ControlHandle& control) {
                          return app.install(id_of(command), operation, control);
                      });
    }
    return table;
}

}  // namespace vantoria_desktop::controller
