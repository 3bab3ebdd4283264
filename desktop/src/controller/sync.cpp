// Keeping the controller's picture of the account in step with the central service and with
// the libraries already registered on this computer.
#include <algorithm>

#include "core/src/files/files.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/job_marks.hpp"

namespace vantoria_desktop::controller {

namespace {

bool contains(const std::vector<uint32_t>& list, uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

std::vector<uint32_t> account_ids(const central::Client& client, const char* name) {
    const auto& account = client.account();
    return account ? ids(copied(*account, name)) : std::vector<uint32_t>{};
}

// A library found by the search is recorded only where it really is: an existing folder reached
// through real folders alone. The system records name a folder that has moved away in a form
// that exists nowhere, and recording that would hide the library's true old place.
std::optional<std::string> found_folder(const Services& services, const std::string& name) {
    if (!services.records) return std::nullopt;
    auto found = services.records->find_registered(name);
    if (!found || !vantoria_core::files::real_folder_path(*found)) return std::nullopt;
    return found;
}

}  // namespace

Result<Json> App::session() {
    return accounts::call(client(), "session", Json::object());
}

Result<void> App::take_over(const Json& reply) {
    if (const Json* listed = member(reply, "catalog"); listed && listed->is_array())
        catalog_ = *listed;
    TRY(accounts_.update(ids(copied(reply, "owned")), account_ids(client(), "installed")));

    const AccountFiles files = account_root();
    const std::vector<uint32_t> waiting = TRY(files.pending());
    const Json recorded = TRY(files.locations());
    std::vector<uint32_t> installed_ids = account_ids(client(), "installed");
    const std::vector<uint32_t> owned_ids = account_ids(client(), "owned");

    for (uint32_t id : catalog_owned(owned_ids, catalog_)) {
        // A relocation under way has already pointed Kontakt at its new folder; it is the
        // relocation's to record that folder once it has run to its end.
        if (contains(waiting, id) || files.unfinished(id) || marked(files, Mark::relocation, id))
            continue;
        if (contains(installed_ids, id)) {
            auto folder = text_if(recorded, std::to_string(id));
            if (folder && holds_library(id, *folder)) continue;
        }
        Json entry = TRY(metadata(id));
        auto folder_name = text_if(entry, "folder");
        if (!folder_name) continue;
        // Only a folder that holds this library is taken: Kontakt's records may name a folder
        // that now holds another library, a look-alike of the same name, or none.
        auto found = found_folder(services_, *folder_name);
        if (!found || !holds_library(id, *found)) continue;
        TRY(files.remember(id, *found));
        if (!contains(installed_ids, id)) installed_ids.push_back(id);
    }
    return accounts_.update(owned_ids, installed_ids);
}

Result<Json> App::sync() {
    Json reply = TRY(session());
    TRY(take_over(reply));
    return reply;
}

// Only the central service's own refusal of the session signs the account out: a failure on the
// way to it (no reply in time, a cut reply, a gateway's error page) keeps the sign-in, and so
// does a failure of the local steps after the reply (state files).
Result<void> App::auth_state() {
    if (auto challenge = accounts_.challenge()) {
        send({{"type", "verification"}, {"challenge", *challenge}});
        return {};
    }
    if (!client().account()) {
        state_event();
        return {};
    }
    auto reply = session();
    if (!reply) {
        // The session's error is the one to report; a sign-out that fails too is tried again
        // at the next synchronisation, which meets the same refusal.
        if (reply.error().is(vantoria_core::Error::Kind::refused)) (void)accounts_.logout();
        state_event();
        return std::unexpected(std::move(reply).error());
    }
    auto taken = take_over(*reply);
    state_event();
    return taken;
}

}  // namespace vantoria_desktop::controller
