// The clean-up of an abandoned download: partial files, files the download created that are
// still exactly as delivered, the folders that became empty, the receipt and the download cache.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/central/cleanup.hpp"
#include "desktop/src/central/download.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/central/records.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;
using vantoria_core::paths::join;
namespace files = vantoria_core::files;
namespace paths = vantoria_core::paths;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The size of a partial file, opened without following links; a failure names the folder it
// lies in, never the temporary itself.
Result<uint64_t> measured_size(const std::string& path, const std::string& folder) {
    auto fd = TRY(vantoria_core::concerning(folder, cache_file(path, false)));
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return vantoria_core::os_failure_at(folder);
    return static_cast<uint64_t>(info.st_size);
}

Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return vantoria_core::os_failure_at(path);
    return {};
}

// A partial file is the download's own temporary: a failure to remove it names the user's
// folder it lies in, which is what refused it (a folder closed to writing, a read-only volume).
Result<void> remove_partial(const std::string& partial, const std::string& folder) {
    if (::unlink(partial.c_str()) != 0)
        return std::unexpected(vantoria_core::Error::os(errno, folder));
    return {};
}

// Whether a regular file stands at `path` itself: a folder there (another entry's files made it)
// or a link is not the file the download created, and stays.
bool regular_file(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Result<std::string> entry_path(const Json& entry) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
        return fail(vantoria_core::messages::invalid_name);
    return relative_file(entry["path"].get<std::string>());
}

size_t depth_of(const std::string& path) {
    return std::count(path.begin(), path.end(), '/');
}

// Removes a folder with everything in it, without following links; a failure names the folder
// (the file inside it that could not go is not told).
Result<void> remove_tree(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (error) return fail(vantoria_core::Error::os(error.value(), path));
    return {};
}

// Whether a folder can be cleaned: true for a real folder, false for one reached through a link
// (nothing is removed through it, and the clean-up goes on without it), or the failure to tell.
Result<bool> cleanable(const std::string& folder) {
    auto checked = files::real_folder_path(folder);
    if (checked) return true;
    if (checked.error().is(vantoria_core::Error::Kind::malformed)) return false;
    return fail(checked.error());
}

}  // namespace

bool in_another_library(const std::string& target, const std::string& folder,
                        const std::function<bool(const std::string&)>& another_library) {
    if (!another_library) return false;
    auto below = paths::relative(folder, target);
    if (!below) return false;
    std::string level = target;
    if (another_library(level)) return true;
    for (std::string_view name : paths::components(*below).names) {
        level = join(level, name);
        if (another_library(level)) return true;
    }
    return false;
}

Result<void> remove_empty_download_directories(
    const std::string& target, const Json& receipt,
    const std::function<bool(const std::string&)>& another_library) {
    if (!receipt.is_object() || !receipt.contains("files") || !receipt["files"].is_array())
        return fail("Lista inválida");
    std::set<std::string> folders;
    folders.insert(target);
    for (const Json& entry : receipt["files"]) {
        std::string relative = TRY(entry_path(entry));
        for (auto folder = paths::parent(join(target, relative));
             folder && paths::inside(*folder, target) && !paths::inside(target, *folder);
             folder = paths::parent(*folder))
            folders.insert(*folder);
    }
    std::vector<std::string> ordered(folders.begin(), folders.end());
    std::stable_sort(
        ordered.begin(), ordered.end(),
        [](const std::string& a, const std::string& b) { return depth_of(a) > depth_of(b); });
    for (const std::string& folder : ordered) {
        if (!files::exists(folder) || !TRY(cleanable(folder)) ||
            in_another_library(target, folder, another_library))
            continue;
        if (TRY(files::entry_names(folder)).empty() && ::rmdir(folder.c_str()) != 0)
            return vantoria_core::os_failure_at(folder);
    }
    return {};
}

Result<uint64_t> remove_product_cache(const std::string& cache_folder, uint32_t product,
                                      const std::optional<Json>& manifest) {
    if (!files::exists(cache_folder)) return 0;
    TRY(files::real_folder_path(cache_folder));
    uint64_t freed = 0;
    std::string product_folder = join(cache_folder, std::to_string(product));
    bool has_product_folder = files::exists(product_folder);
    if (has_product_folder) {
        TRY(files::real_folder_path(product_folder));
        transfer::Inventory list;
        TRY(transfer::inventory(product_folder, product_folder, list, 0));
        for (const auto& entry : list)
            freed = saturating_add(freed, entry.size);
    }
    if (manifest) {
        const Json& document = *manifest;
        if (!document.is_object() || !document.contains("product") ||
            !document["product"].is_number_integer() ||
            document["product"] != Json(uint64_t{product}))
            return fail("Manifesto de limpeza divergente");
        std::string older = join(cache_folder, "partials");
        if (files::exists(older)) {
            TRY(files::real_folder_path(older));
            if (!document.contains("files") || !document["files"].is_array())
                return fail("Manifesto inválido");
            std::vector<std::string> noted;
            for (const Json& entry : document["files"]) {
                Json sha = entry.is_object() ? entry.value("sha256", Json()) : Json();
                if (!is_sha256_text(sha)) return fail("Hash inválido");
                std::string candidate = join(older, sha.get<std::string>() + ".partial");
                if (!files::present(candidate)) continue;
                freed = saturating_add(freed, TRY(measured_size(candidate, older)));
                noted.push_back(candidate);
            }
            for (const std::string& candidate : noted)
                TRY(remove_partial(candidate, older));
        }
    }
    if (has_product_folder) TRY(remove_tree(product_folder));
    return freed;
}

Result<uint64_t> Client::remove_downloads(
    uint32_t product, const std::optional<Json>& manifest,
    const std::function<bool(const std::string& folder)>& another_library) {
    uint64_t freed = 0;
    std::string record_path = receipt(product);
    if (files::exists(record_path)) {
        Json record = TRY(parse_record(TRY(read_file_text(record_path))));
        if (!record.is_object() || !record.contains("target") || !record["target"].is_string())
            return fail(vantoria_core::messages::invalid_destination);
        std::string target = record["target"].get<std::string>();
        if (!files::exists(target)) {
            TRY(finish_download(data_dir_, product));
            return remove_product_cache(cache_root(), product, manifest);
        }
        bool real_target = TRY(cleanable(target));
        if (!record.contains("files") || !record["files"].is_array()) return fail("Lista inválida");
        // Nobody else holds this control: the clean-up cannot be paused or cancelled.
        vantoria_core::pipeline::Control control;
        // Behind a target reached through a link nothing is removed; the receipt still goes.
        const Json none = Json::array();
        PartialNames partials(product);
        for (const Json& entry : real_target ? record["files"] : none) {
            std::string file = join(target, TRY(entry_path(entry)));
            auto folder = paths::parent(file);
            Json sha = entry.value("sha256", Json());
            // Every entry with a folder and a digest takes its number, as in the download.
            std::optional<std::string> partial;
            if (folder && is_sha256_text(sha))
                partial = partials.next(*folder, sha.get<std::string>());
            if (!folder || !files::exists(*folder) || !TRY(cleanable(*folder))) continue;
            if (!partial) return fail("Hash inválido");
            if (files::exists(*partial)) {
                uint64_t size = TRY(measured_size(*partial, *folder));
                TRY(remove_partial(*partial, *folder));
                freed = saturating_add(freed, size);
            }
            if (entry.value("created", Json()) != Json(true) || !regular_file(file) ||
                in_another_library(target, *folder, another_library))
                continue;
            Digest digest = TRY(digest_file(file, control, nullptr));
            Json size = entry.value("size", Json());
            if (!is_unsigned_integer(size)) return fail("Tamanho inválido");
            if (digest.bytes == size.get<uint64_t>() && Json(digest.sha256) == sha) {
                TRY(remove_file(file));
                freed = saturating_add(freed, digest.bytes);
            }
        }
        if (real_target) TRY(remove_empty_download_directories(target, record, another_library));
        TRY(finish_download(data_dir_, product));
    }
    return saturating_add(freed, TRY(remove_product_cache(cache_root(), product, manifest)));
}

}  // namespace vantoria_desktop::central
