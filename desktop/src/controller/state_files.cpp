// The signed-in account's folder in the data root and the state files in it: where each library
// was installed, which installations are pending, and the job records of unfinished ones.
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/controller/account_files.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/download_records.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/controller/job_marks.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/platform_paths/platform_paths.hpp"
#include "privileged/kontakt/files.hpp"

namespace vantoria_desktop::controller {

namespace {

using vantoria_core::fail;
using vantoria_core::paths::join;

constexpr const char* invalid_account_message = "Conta inválida";
constexpr const char* invalid_history_message = "Histórico local inválido.";
constexpr const char* not_recorded_message = "Local da instalação não registrado.";

bool hex_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool hyphenated(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t at : {8, 13, 18, 23})
        if (text[at] != '-') return false;
    return hex_digits(text.substr(0, 8)) && hex_digits(text.substr(9, 4)) &&
           hex_digits(text.substr(14, 4)) && hex_digits(text.substr(19, 4)) &&
           hex_digits(text.substr(24));
}

// A UUID in one of its four standard text forms: 32 digits, hyphenated, hyphenated in braces,
// or the URN form.
bool reads_as_uuid(std::string_view text) {
    if (text.size() == 32) return hex_digits(text);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        return hyphenated(text.substr(1, 36));
    constexpr std::string_view urn = "urn:uuid:";
    if (text.starts_with(urn)) return hyphenated(text.substr(urn.size()));
    return hyphenated(text);
}

using vantoria_core::files::exists;

void erase_all(std::vector<uint32_t>& list, uint32_t id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

bool contains(const std::vector<uint32_t>& list, uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

namespace {

// A state file that cannot be used is set aside beside itself, and the failure names it; the
// next run starts without it and rebuilds what it held from what is on disk (the search of the
// synchronisation, the job records).
std::unexpected<vantoria_core::Error> set_aside(const std::string& path, const char* message) {
    if (auto kept = kontakt::set_aside(path); !kept) return std::unexpected(kept.error());
    return fail(kontakt::naming(message, path));
}

}  // namespace

Result<Json> read_json(const std::string& path, Json fallback) {
    if (!exists(path)) return fallback;
    std::string bytes = TRY(vantoria_privileged::kontakt::read(path, state_file_limit));
    auto parsed = vantoria_core::json::parse(bytes);
    if (!parsed) return set_aside(path, invalid_history_message);
    return std::move(parsed).value();
}

Result<std::string> AccountFiles::folder() const {
    const auto& account = accounts_.signed_in;
    if (!account) return fail(sign_in_first_message);
    if (!reads_as_uuid(*account)) return fail(invalid_account_message);
    std::string folder = join(root_, *account);
    TRY(vantoria_privileged::kontakt::safe(join(folder, ".probe"), true));
    return folder;
}

Result<std::string> AccountFiles::file(std::string_view name) const {
    return join(TRY(folder()), std::string(name));
}

Result<std::string> AccountFiles::job_record_path(uint32_t id) const {
    return file("installation-job-" + std::to_string(id) + ".json");
}

Result<Json> AccountFiles::locations() const {
    const std::string path = TRY(file("installations.json"));
    Json recorded = TRY(read_json(path, Json::object()));
    if (!recorded.is_object()) return set_aside(path, kontakt::not_an_object_message);
    return recorded;
}

Result<void> AccountFiles::remember(uint32_t id, const std::optional<std::string>& folder) const {
    Json recorded = TRY(locations());
    if (folder)
        recorded[std::to_string(id)] = *folder;
    else
        recorded.erase(std::to_string(id));
    return vantoria_core::account_storage::atomic(TRY(file("installations.json")),
                                                  vantoria_core::json::dump(recorded));
}

Result<std::string> AccountFiles::installed_path(uint32_t id) const {
    Json recorded = TRY(locations());
    auto folder = text_if(recorded, std::to_string(id));
    if (!folder) return fail(not_recorded_message);
    std::string canonical = TRY(vantoria_core::files::real_folder_path(*folder));
    if (!acceptable_place(canonical)) return fail(bad_place_message);
    return canonical;
}

bool acceptable_place(const std::string& canonical) {
    // At least three names below the root: /Users/Shared/Lib, never /Users/Lib.
    return vantoria_core::paths::components(canonical).names.size() >= 3 &&
           !vantoria_core::paths::inside(canonical, platform_paths::source_root());
}

Result<std::vector<uint32_t>> AccountFiles::stored_pending() const {
    return ids(TRY(read_json(TRY(file("activation-pending.json")), Json::array())));
}

Result<std::vector<uint32_t>> AccountFiles::pending() const {
    std::vector<uint32_t> list = TRY(stored_pending());
    const auto& account = accounts_.client.account();
    if (!account) return list;
    const Json* owned_ids = member(*account, "owned");
    for (uint32_t id : ids(owned_ids ? *owned_ids : Json())) {
        Json record = TRY(job_record(id));
        auto target = text_if(record, "target");
        if (!target) continue;
        if (vantoria_core::files::is_folder(*target) && !flag(record, "discarded")) {
            if (!contains(list, id)) list.push_back(id);
        } else {
            erase_all(list, id);
        }
    }
    return list;
}

Result<void> AccountFiles::set_pending(uint32_t id, bool flag) const {
    // Only this product's mark changes: another product's mark stays as it is stored, also while
    // its job record or folder keeps it off the list that pending() shows.
    std::vector<uint32_t> list = TRY(stored_pending());
    erase_all(list, id);
    if (flag) list.push_back(id);
    return vantoria_core::account_storage::atomic(TRY(file("activation-pending.json")),
                                                  vantoria_core::json::dump(id_array(list)));
}

Result<Json> AccountFiles::job_record(uint32_t id) const {
    return read_json(TRY(job_record_path(id)), Json::object());
}

Result<void> AccountFiles::write_job_record(uint32_t id, const Json& record) const {
    return vantoria_core::account_storage::atomic(TRY(job_record_path(id)),
                                                  vantoria_core::json::dump(record));
}

Result<void> AccountFiles::remove_job_record(uint32_t id) const {
    const std::string record = TRY(job_record_path(id));
    if (::unlink(record.c_str()) != 0 && errno != ENOENT)
        return vantoria_core::os_failure_at(record);
    return {};
}

bool AccountFiles::unfinished(uint32_t id) const {
    auto record = job_record_path(id);
    return !record || exists(*record);
}

Result<void> App::forget_installation(uint32_t id, bool own_only) {
    const AccountFiles files = account_root();
    std::vector<uint32_t> kept = registered_ids();
    erase_all(kept, id);
    TRY(files.remember(id, std::nullopt));
    TRY(accounts_.update(owned(), kept));
    TRY(files.set_pending(id, false));
    if (!own_only) TRY(forget_records(client(), id));
    TRY(files.remove_job_record(id));
    TRY(files.drop_installation(id));
    // Kontakt's records are gone by now, and so is the rest: a later run has nothing to finish.
    // Until here the marks say that something is left.
    TRY(remove_mark(files, Mark::relocation, id));
    return remove_mark(files, Mark::removal, id);
}

}  // namespace vantoria_desktop::controller
