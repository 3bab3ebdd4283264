// Download receipts, installed-release records and the download cache of the older layout.
#include <fcntl.h>
#include <unistd.h>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/central/cleanup.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/central/records.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;
using vantoria_core::paths::join;

}  // namespace

// Text nested deeper than max_record_depth is an error, not a shortened document.
Result<Json> parse_record(std::string_view text) {
    return vantoria_core::json::parse_strict(text, max_record_depth);
}

Result<std::string> read_file_text(const std::string& path) {
    // O_NONBLOCK keeps a pipe standing at this path from blocking the open.
    vantoria_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return vantoria_core::os_failure_at(path);
    return vantoria_core::concerning(path, vantoria_core::read_all(fd.get(), max_record_bytes));
}

namespace {

// A record that is missing, unreadable, too large or malformed gives null in each case, so callers
// test is_object() before using it and treat a damaged record like an absent one.
Json read_json_or_null(const std::string& path) {
    auto text = read_file_text(path);
    if (!text) return nullptr;
    auto value = parse_record(*text);
    return value ? std::move(*value) : Json(nullptr);
}

// Removes a record file when one stands there (following links to ask, removing the link).
Result<void> remove_record(const std::string& path) {
    // Nothing to remove is a success, so removing twice does no harm. A link whose target is gone
    // counts as absent and stays.
    if (!vantoria_core::files::exists(path)) return {};
    if (::unlink(path.c_str()) != 0) return vantoria_core::os_failure_at(path);
    return {};
}

}  // namespace

// finish_download() builds the same file name by itself; the two must stay in step, or receipts
// would be read from one place and removed from another.
std::string Client::receipt(uint32_t product) const {
    return join(data_dir_, "direct-download-" + std::to_string(product) + ".json");
}

Json Client::installed_release(uint32_t product) const {
    return read_json_or_null(
        join(data_dir_, "installed-release-" + std::to_string(product) + ".json"));
}

// Takes the folder as an argument instead of using data_dir_.
Result<void> Client::finish_download(const std::string& data_folder, uint32_t product) {
    return remove_record(join(data_folder, "direct-download-" + std::to_string(product) + ".json"));
}

Result<void> Client::forget_download_receipt(uint32_t product) {
    return finish_download(data_dir_, product);
}

Result<void> Client::forget_release(uint32_t product) {
    return remove_record(join(data_dir_, "installed-release-" + std::to_string(product) + ".json"));
}

// Points the installed record at the library's new folder and keeps its other members. With a move
// from /a to /b, a record naming /a is rewritten to /b; one naming /c is left alone while /c holds
// the library, and is rewritten to /b once it does not. Without a usable record there is nothing
// to do, which is a success.
Result<void> Client::move_release(uint32_t product, const std::string& from, const std::string& to,
                                  const std::function<bool(const std::string&)>& holds_library) {
    const std::string path =
        join(data_dir_, "installed-release-" + std::to_string(product) + ".json");
    Json record = read_json_or_null(path);
    if (!record.is_object() || !record.contains("target") || !record["target"].is_string())
        return {};
    // A record whose folder no longer holds the library is stale: it belongs to the library
    // wherever it went.
    const std::string target = record["target"].get<std::string>();
    if (target != from && holds_library(target)) return {};
    record["target"] = to;
    return vantoria_core::account_storage::atomic(path, vantoria_core::json::dump(record));
}

// The order matters: the release record is written before the receipt it comes from is removed, so
// a failed write leaves the receipt in place for another call. A receipt without a release object
// writes no record but is still removed, and the product's cache goes last.
Result<void> Client::complete_download(uint32_t product) {
    Json record = read_json_or_null(receipt(product));
    if (record.is_object() && record.contains("release") && record["release"].is_object()) {
        TRY(vantoria_core::account_storage::atomic(
            join(data_dir_, "installed-release-" + std::to_string(product) + ".json"),
            vantoria_core::json::dump(record["release"])));
    }
    TRY(finish_download(data_dir_, product));
    TRY(remove_product_cache(cache_root(), product, std::nullopt));
    return {};
}

// Each entry holds a path only, without size or digest, and the new record replaces an earlier one
// for the product.
Result<void> Client::record_copy(uint32_t product, const std::string& target,
                                 const std::vector<std::string>& files) {
    Json entries = Json::array();
    for (const std::string& path : files)
        entries.push_back(Json{{"path", path}});
    return vantoria_core::account_storage::atomic(
        join(data_dir_, "installed-release-" + std::to_string(product) + ".json"),
        vantoria_core::json::dump(Json{{"files", std::move(entries)}, {"target", target}}));
}

// Here a missing or malformed receipt is an error, unlike in the readers that take it for null.
Result<std::vector<std::string>> Client::downloaded_paths(uint32_t product) const {
    Json record = TRY(parse_record(TRY(read_file_text(receipt(product)))));
    std::vector<Json> entries;
    if (record.is_object() && record.contains("files") && record["files"].is_array())
        for (const Json& entry : record["files"])
            entries.push_back(entry);
    // A samples download lists only part of the library, so the instruments of its release that
    // are already in the target folder are added to the receipt's own files.
    if (record.is_object() && record.value("scope", Json()) == "samples") {
        std::string target = record.contains("target") && record["target"].is_string()
                                 ? record["target"].get<std::string>()
                                 : "";
        const Json release = record.value("release", Json());
        if (release.is_object() && release.contains("files") && release["files"].is_array()) {
            for (const Json& entry : release["files"]) {
                if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
                    continue;
                const std::string& path = entry["path"].get_ref<const std::string&>();
                if (!vantoria_core::paths::is_instrument(path)) continue;
                // Checked before the path is joined to the target, so a refused path ends the call
                // before the disk is asked about it.
                TRY(relative_file(path));
                if (vantoria_core::files::is_file(join(target, path))) entries.push_back(entry);
            }
        }
    }
    std::vector<std::string> paths;
    for (const Json& entry : entries) {
        // Stricter than the release loop above: an entry without a text path fails the whole call
        // instead of being skipped.
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
            return fail(vantoria_core::messages::invalid_name);
        paths.push_back(TRY(relative_file(entry["path"].get<std::string>())));
    }
    return paths;
}

// A folder that is there but cannot be listed may hold some.
bool Client::legacy_downloads() const {
    std::string folder = join(cache_root(), "partials");
    if (!vantoria_core::files::exists(folder)) return false;
    auto names = vantoria_core::files::entry_names(folder);
    // Answers true for a failed listing as well as for one with names in it; only a missing or
    // empty folder gives false.
    return !names || !names->empty();
}

}  // namespace vantoria_desktop::central
