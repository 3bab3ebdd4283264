// The state document: the one object from which the page draws the account, the catalogue, the
// installed, missing and pending libraries, their releases, and the jobs that stopped partway
// with the command that finishes each ("unfinished": product id -> {job, command}). Built afresh
// from the client's account object, the catalogue and the state files whenever it is sent; it never
// fails.
#include <algorithm>

#include "core/src/files/files.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/download_records.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/kontakt/identity.hpp"

namespace vantoria_desktop::controller {

namespace {

// A member of the account object held by the client; null when there is none.
Json account_member(const central::Client& client, std::string_view name) {
    const auto& account = client.account();
    return account ? copied(*account, name) : Json(nullptr);
}

// The releases of an installed product, when its release record is for the recorded folder
// and names both releases.
std::optional<Json> releases_of(const Json& record, const Json& recorded_folder) {
    const Json* target = member(record, "target");
    if (!target || *target != recorded_folder) return std::nullopt;
    const Json* releases = member(record, "releases");
    if (!releases || !text_if(*releases, "instruments") || !text_if(*releases, "samples"))
        return std::nullopt;
    return *releases;
}

// Whether the product's job record hides it from the installed and missing lists: a job under way
// does, until it is finished or discarded. That of a library still registered (the account lists
// it as installed) hides it only while the user can continue the job in its folder: once it is
// discarded, or its folder is gone, the library is shown as its records and folder say.
bool job_hides(const AccountFiles& files, uint32_t id, bool registered) {
    if (!files.unfinished(id)) return false;
    if (!registered) return true;
    const Json record = files.job_record(id).value_or(Json::object());
    auto target = text_if(record, "target");
    return !flag(record, "discarded") && target && vantoria_core::files::is_folder(*target);
}

Json finishing(std::string job, const char* command) {
    return {{"job", std::move(job)}, {"command", command}};
}

// What stopped partway for one product, with the command that runs it to its end; none when
// nothing did, or when the pending list already offers the way on.
std::optional<Json> unfinished_job(const AccountFiles& files, uint32_t id, const Json& recorded,
                                   bool registered) {
    auto folder = text_if(recorded, std::to_string(id));
    const bool folder_there = folder && vantoria_core::files::is_folder(*folder);
    // A removal goes first: a relocation it overtook is finished by it too.
    if (auto removal = read_mark(files, Mark::removal, id).value_or(std::nullopt)) {
        // The uninstallation finishes where the folder still is; once it is in the Trash, or
        // for a clearing, the clearing does.
        const char* command = folder_there ? "uninstall" : "clearReferences";
        auto job = text_if(*removal, "job");
        if (job != "uninstall" && job != "clearReferences") job = command;
        return finishing(*job, command);
    }
    if (marked(files, Mark::relocation, id)) return finishing("relocate", "relocate");
    const Json record = files.job_record(id).value_or(Json());
    auto target = text_if(record, "target");
    if (!registered && flag(record, "discarded") && flag(record, "downloadsKept") && target &&
        vantoria_core::files::is_folder(*target))
        return finishing("install", "install");
    return std::nullopt;
}

Json unfinished_jobs(const App& app, const Json& recorded) {
    Json jobs = Json::object();
    for (uint32_t id : app.owned())
        if (auto job = unfinished_job(app.account_root(), id, recorded, app.registered(id)))
            jobs[std::to_string(id)] = *job;
    return jobs;
}

}  // namespace

std::vector<uint32_t> catalog_owned(const std::vector<uint32_t>& list, const Json& catalog) {
    std::vector<uint32_t> kept;
    if (!catalog.is_array()) return kept;
    for (uint32_t id : list) {
        for (const Json& entry : catalog) {
            if (matches(entry, id)) {
                kept.push_back(id);
                break;
            }
        }
    }
    return kept;
}

std::vector<uint32_t> App::owned() const {
    return ids(account_member(client(), "owned"));
}

std::vector<uint32_t> App::installed() const {
    const AccountFiles files = account_root();
    Json recorded = files.locations().value_or(Json::object());
    std::vector<uint32_t> kept;
    for (uint32_t id : registered_ids()) {
        auto folder = text_if(recorded, std::to_string(id));
        if (!job_hides(files, id, true) && !marked(files, Mark::relocation, id) && folder &&
            holds_library(id, *folder))
            kept.push_back(id);
    }
    return kept;
}

std::vector<uint32_t> App::missing() const {
    const AccountFiles files = account_root();
    Json recorded = files.locations().value_or(Json::object());
    std::vector<uint32_t> kept;
    for (uint32_t id : catalog_owned(owned(), catalog_)) {
        auto folder = text_if(recorded, std::to_string(id));
        // A relocation under way keeps the library missing until it has run to its end.
        if (job_hides(files, id, registered(id))) continue;
        if (marked(files, Mark::relocation, id) || (folder && !holds_library(id, *folder)) ||
            (!folder && astray_in_kontakt(id)))
            kept.push_back(id);
    }
    return kept;
}

// A library of which this account records no folder, while Kontakt's system-wide records hold
// it at a folder that no longer holds it (it went away while another account, or an earlier
// installation, knew it): it is missing, and its relocation or clearing leads on.
bool App::astray_in_kontakt(uint32_t id) const {
    if (!services_.records) return false;
    const std::string name = text(metadata(id).value_or(Json::object()), "name");
    if (name.empty()) return false;
    auto registered = services_.records->registered_identity(name);
    return registered && library_identity(id).matches(kontakt::Identity::of(*registered)) &&
           !holds_library(id, registered->library);
}

std::vector<uint32_t> App::registered_ids() const {
    return ids(account_member(client(), "installed"));
}

bool App::registered(uint32_t id) const {
    const std::vector<uint32_t> listed = registered_ids();
    return std::find(listed.begin(), listed.end(), id) != listed.end();
}

Result<Json> App::metadata(uint32_t id) const {
    if (catalog_.is_array())
        for (const Json& entry : catalog_)
            if (matches(entry, id)) return entry;
    return vantoria_core::fail(library_not_found_message);
}

Json App::state() const {
    const AccountFiles files = account_root();
    const bool authenticated = client().account().has_value();
    Json recorded = files.locations().value_or(Json::object());
    std::vector<uint32_t> installed_ids = installed();

    Json releases = Json::object();
    for (uint32_t id : installed_ids) {
        const std::string name = std::to_string(id);
        Json record = installed_release(client(), id);
        if (auto found = releases_of(record, copied(recorded, name))) releases[name] = *found;
    }

    return {{"accountID", accounts_.signed_in ? Json(*accounts_.signed_in) : Json(nullptr)},
            {"activationPending", id_array(files.pending().value_or(std::vector<uint32_t>{}))},
            {"authenticated", authenticated},
            {"catalog", catalog_},
            {"demo", false},
            {"email", authenticated ? account_member(client(), "email") : Json("")},
            {"installationPaths", recorded},
            {"installed", id_array(installed_ids)},
            {"installedReleases", releases},
            {"missing", id_array(missing())},
            {"owned", id_array(owned())},
            {"unfinished", unfinished_jobs(*this, recorded)}};
}

namespace {

Json folder_lists(const Json& state) {
    return Json::array({state["installed"], state["missing"]});
}

}  // namespace

Json App::shown_state() const {
    Json document = state();
    shown_folders_ = folder_lists(document);
    return document;
}

void App::state_event() const {
    send({{"type", "state"}, {"state", shown_state()}});
}

void App::refresh_state() const {
    if (!client().account() || accounts_.challenge()) return;
    Json document = state();
    if (folder_lists(document) == shown_folders_) return;
    shown_folders_ = folder_lists(document);
    send({{"type", "state"}, {"state", std::move(document)}});
}

}  // namespace vantoria_desktop::controller
