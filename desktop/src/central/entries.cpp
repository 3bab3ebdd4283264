// Manifest entries: path rules, release groups and selection, release snapshots, and the
// link-refusing open of partial and cached files.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/json/json.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/central/entries.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;

// Vets the paths a manifest gives, decides which of its files are fetched and builds the record to
// compare with next time. That record's "files" have the shape EntriesByPath indexes, so what
// release_snapshot builds can serve as the `installed` argument of a later release_file_selected.
// Both divide files by release_group, which keeps selection and record in agreement about a file's
// group. PartialNames and FileAndFolderNames gather state from call to call, so their answers
// depend on which paths came before. partial_name and partial_file are a writer and its parser and
// must change together.
constexpr const char* invalid_path_message = "Caminho inválido no manifesto";
constexpr const char* reserved_message = "Nome reservado no manifesto";

// Windows device names, matched in any ASCII case. COM and LPT count only with one digit from 1 to
// 9, so "com1" is reserved while "COM0" and "COM10" are not.
bool is_reserved_stem(std::string stem) {
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

using vantoria_core::json::member;
using vantoria_core::json::text_member;

// JSON equality where two missing members count as equal.
bool same_member(const Json& a, const Json& b, const char* name) {
    const Json* left = member(a, name);
    const Json* right = member(b, name);
    if (!left || !right) return !left && !right;
    return *left == *right;
}

}  // namespace

bool is_unsigned_integer(const Json& value) {
    return value.is_number_unsigned();
}

bool is_sha256_text(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Copy 0 has no suffix: product 7 gives ".vt-download-7-<hash>.partial", and copy 2 gives
// ".vt-download-7-<hash>-2.partial".
std::string partial_name(uint32_t product, const std::string& sha256, uint64_t copy) {
    std::string number = copy == 0 ? "" : "-" + std::to_string(copy);
    return ".vt-download-" + std::to_string(product) + "-" + sha256 + number + ".partial";
}

std::optional<PartialFile> partial_file(std::string_view name) {
    constexpr std::string_view head = ".vt-download-", tail = ".partial";
    if (!name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
    // The head ends in '-', which the tail does not contain, so the two cannot overlap in a
    // matching name and the length cannot wrap below zero.
    name = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dash = name.find('-');
    const std::string_view number = name.substr(0, dash);
    if (dash == std::string_view::npos || number.empty() || number.size() > 10 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // At most ten digits reach this point, so stoull cannot overflow; values above 32 bits are
    // turned away below.
    const uint64_t product = std::stoull(std::string(number));
    const std::string_view sha256 = name.substr(dash + 1, 64);
    // For "7-<hash>-2" the dash is at 1, the hash starts at 2 and the copy suffix "-2" at 66. The
    // min keeps substr from throwing when the name ends early; a short hash then fails the
    // 64-character check.
    const std::string_view copy = name.substr(std::min(name.size(), dash + 65));
    if (product > UINT32_MAX || !is_sha256_text(Json(std::string(sha256))) ||
        (!copy.empty() && (copy.size() < 2 || copy[0] != '-' ||
                           copy.find_first_not_of("0123456789", 1) != std::string_view::npos)))
        return std::nullopt;
    return PartialFile{static_cast<uint32_t>(product), std::string(sha256)};
}

// Gives the first request for a folder and hash the plain name, the next "-1", then "-2". Both are
// lower-cased for counting, so spellings that differ only in case get different numbers and do not
// meet on a case-insensitive disk.
std::string PartialNames::next(const std::string& folder, const std::string& sha256) {
    std::string key = vantoria_core::casefold::lower(folder);
    key += '\0';
    key += vantoria_core::casefold::lower(sha256);
    // Only the key's hash is stored. Two keys with equal hashes share a counter, which skips
    // numbers but still yields distinct names.
    uint64_t copy = seen_[std::hash<std::string>{}(key)]++;
    return vantoria_core::paths::join(folder, partial_name(product_, sha256, copy));
}

Result<std::string> relative_file(const std::string& path) {
    if (path.empty()) return fail(invalid_path_message);
    // The explicit length 9 is needed because the list begins with a NUL, which would otherwise
    // end it at once. Refusing the backslash leaves '/' as the only separator.
    if (path.find_first_of(std::string_view("\0\"*:<>?\\|", 9)) != std::string::npos)
        return fail(invalid_path_message);
    auto parts = vantoria_core::paths::segments(path);
    for (std::string_view part : parts) {
        // ".." is caught by the test for a final dot. The empty test must come first, since back()
        // needs a character.
        if (part.empty() || part == "." || part.back() == ' ' || part.back() == '.')
            return fail(invalid_path_message);
    }
    for (std::string_view part : parts) {
        // The stem ends at the first dot, so "nul.tar.gz" is refused as "nul"; a name starting
        // with a dot has an empty stem and passes.
        std::string_view stem = part.substr(0, part.find('.'));
        if (!stem.empty() && is_reserved_stem(std::string(stem))) return fail(reserved_message);
    }
    return path;
}

bool names_own_file(std::string_view path) {
    for (std::string_view part : vantoria_core::paths::segments(path))
        if (part.size() >= 4 &&
            vantoria_core::paths::equal_ignoring_ascii_case(part.substr(0, 4), ".vt-"))
            return true;
    return false;
}

// Finds a name used both as a file and as a folder, whichever came first: "a/b" then "A" returns
// "A", and so does "a" then "A/b". The same file given twice is not reported here.
std::optional<std::string> FileAndFolderNames::clash(std::string_view path) {
    std::string lowered = vantoria_core::casefold::lower(path);
    if (folders_.contains(lowered)) return std::string(path);
    // Each folder on the way: the path up to one of its slashes.
    std::optional<std::string> clashed;
    // Slashes are sought in the original text, because lower-casing may change byte lengths. The
    // loop goes on after a clash so that the remaining folders are still recorded.
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        std::string folder = vantoria_core::casefold::lower(path.substr(0, slash));
        if (!clashed && files_.contains(folder)) clashed = std::string(path.substr(0, slash));
        folders_.insert(std::move(folder));
    }
    files_.insert(std::move(lowered));
    return clashed;
}

// Every path outside "samples" belongs to "instruments"; there is no third result.
std::string release_group(const std::string& path) {
    namespace paths = vantoria_core::paths;
    return paths::equal_ignoring_ascii_case(paths::first_name(path), "samples") ? "samples"
                                                                                : "instruments";
}

// Stores pointers into `record`, which must outlive this index and stay unmodified. A missing or
// non-array "files" leaves the index empty, and entries without a text path are skipped.
EntriesByPath::EntriesByPath(const Json& record) {
    const Json* files = member(record, "files");
    if (!files || !files->is_array()) return;
    entries_.reserve(files->size());
    for (const Json& entry : *files) {
        const Json* path = member(entry, "path");
        if (path && path->is_string())
            entries_.emplace(path->get_ref<const std::string&>(), &entry);
    }
}

const Json* EntriesByPath::find(const Json& path) const {
    if (!path.is_string()) return nullptr;
    auto found = entries_.find(path.get_ref<const std::string&>());
    return found == entries_.end() ? nullptr : found->second;
}

bool release_file_selected(const Json& entry, const Json& installed,
                           const std::optional<std::string>& scope, const std::string& target) {
    // A named null value lets the conditional below pick a reference, so `installed` is not
    // copied. The index is rebuilt on each call; a loop over many entries should build one and use
    // the other overload.
    const Json none;
    return release_file_selected(entry, EntriesByPath(scope ? installed : none), scope, target);
}

// No scope selects everything, while "all" covers both groups but takes only files that are absent
// from the target, unrecorded, or recorded with another hash or size. The file's content on disk
// is not read.
bool release_file_selected(const Json& entry, const EntriesByPath& installed,
                           const std::optional<std::string>& scope, const std::string& target) {
    if (!scope) return true;
    std::string path = text_member(entry, "path");
    if (*scope != "all" && release_group(path) != *scope) return false;
    const Json* entry_path = member(entry, "path");
    const Json* installed_entry = entry_path ? installed.find(*entry_path) : nullptr;
    if (!vantoria_core::files::is_file(vantoria_core::paths::join(target, path))) return true;
    if (!installed_entry) return true;
    if (!same_member(*installed_entry, entry, "source_sha256")) return true;
    return !same_member(*installed_entry, entry, "size");
}

// With scope "samples", the samples release and files come from the manifest, while the
// instruments release and files are carried over from `installed`.
Json release_snapshot(const Json& installed, const Json& manifest, const std::string& target,
                      const std::optional<std::string>& scope) {
    bool whole = !scope || *scope == "all";
    const Json* old_releases = member(installed, "releases");
    Json releases = old_releases && old_releases->is_object() ? *old_releases : Json::object();
    const Json* new_releases = member(manifest, "releases");
    // A release the manifest lacks becomes null, so the old value does not linger beside the new
    // files.
    auto release_of = [&](const char* group) {
        const Json* value = new_releases ? member(*new_releases, group) : nullptr;
        return value ? *value : Json(nullptr);
    };
    if (whole || *scope == "instruments") releases["instruments"] = release_of("instruments");
    if (whole || *scope == "samples") releases["samples"] = release_of("samples");

    Json files = Json::array();
    const Json* old_files = member(installed, "files");
    if (!whole && old_files && old_files->is_array()) {
        for (const Json& entry : *old_files)
            if (release_group(text_member(entry, "path")) != *scope) files.push_back(entry);
    }
    const Json* manifest_files = member(manifest, "files");
    if (manifest_files && manifest_files->is_array()) {
        for (const Json& entry : *manifest_files)
            if (whole || release_group(text_member(entry, "path")) == *scope)
                files.push_back(entry);
    }
    // A folder name may hold bytes that are not UTF-8, which JSON text cannot carry; the recorded
    // target can then differ from the real path.
    return Json{{"files", std::move(files)},
                {"releases", std::move(releases)},
                {"target", vantoria_core::encoding::utf8_lossy(target)}};
}

Result<vantoria_core::UniqueFd> cache_file(const std::string& path, bool append) {
    int flags = O_RDONLY;
    if (append) {
        struct stat info;
        bool exists = ::lstat(path.c_str(), &info) == 0;
        // O_EXCL makes creation fail if something took the name after lstat; without O_CREAT, a
        // file that vanished meanwhile is an error and is not recreated.
        flags = O_RDWR | O_APPEND | (exists ? 0 : O_CREAT | O_EXCL);
    }
    // O_NOFOLLOW refuses a link as the last part of the path only. O_NONBLOCK keeps the open from
    // waiting on a pipe, which the regular-file test then rejects.
    vantoria_core::UniqueFd fd(
        ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return vantoria_core::os_failure();
    struct stat info;
    // Checks the opened descriptor, not the path, so the answers concern the very file that is
    // returned.
    if (::fstat(fd.get(), &info) != 0) return vantoria_core::os_failure();
    if (!S_ISREG(info.st_mode)) return fail("Arquivo de cache não regular");
    // A second hard link would let appended bytes show up under another name.
    if (info.st_nlink != 1) return fail("Arquivo de cache compartilhado");
    return fd;
}

}  // namespace vantoria_desktop::central
