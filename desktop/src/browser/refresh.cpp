/*
 * Moves Kontakt's browser databases and a library's cache files into backup folders, in two
 * phases. refresh first takes the SNPID from the XML and gathers the paths of the installed
 * Kontakt versions without moving anything, then parks them one by one under a single backup id.
 * When one move fails, the earlier ones are undone in reverse. park also serves the artwork code,
 * which passes its own backup id.
 */
#include "desktop/src/browser/refresh.hpp"

#include <algorithm>
#include <cstdio>

#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "privileged/kontakt/files.hpp"

namespace vantoria_desktop::browser {
namespace {

namespace encoding = vantoria_core::encoding;
using vantoria_core::files::exists;
using vantoria_core::files::is_folder;

constexpr std::string_view snpid_open = "<SNPID>";
constexpr std::string_view snpid_close = "</SNPID>";
constexpr uint32_t kontakt_versions[] = {7, 8};
// The -wal and -shm files are SQLite's companions of the database. The -wal file can hold
// committed data that is not yet in the main file, so the three are moved as a set.
constexpr const char* database_files[] = {"komplete.db3", "komplete.db3-wal", "komplete.db3-shm"};

// next_code_point advances `next` past the character it reads; `at` follows only when that was
// white space, so it stops on the first other character or at the end of the text.
size_t skip_white_space(std::string_view text, size_t at) {
    while (at < text.size()) {
        size_t next = at;
        if (!encoding::is_white_space(encoding::next_code_point(text, next))) break;
        at = next;
    }
    return at;
}

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// One SNPID element at `at` (which holds "<SNPID>"): its value and where the element ends.
std::optional<std::pair<std::string, size_t>> snpid_at(std::string_view xml, size_t at) {
    // In "<SNPID> A1b </SNPID>" the value is "A1b". With "A1b2" the three characters are taken,
    // but the closing tag is then missing at "2" and the element is refused.
    size_t p = skip_white_space(xml, at + snpid_open.size());
    if (p + 3 > xml.size() || !std::all_of(xml.begin() + p, xml.begin() + p + 3, is_ascii_alnum)) {
        return std::nullopt;
    }
    std::string value(xml.substr(p, 3));
    p = skip_white_space(xml, p + 3);
    if (xml.substr(p, snpid_close.size()) != snpid_close) return std::nullopt;
    return std::make_pair(std::move(value), p + snpid_close.size());
}

// The entries of a folder whose names are cache files of the library, in listing order.
Result<std::vector<std::string>> cache_files(const std::string& folder, std::string_view id) {
    std::vector<std::string> found;
    for (const std::string& name : TRY(vantoria_core::files::entry_names(folder)))
        if (is_cache_file(name, id)) found.push_back(folder + "/" + name);
    return found;
}

// The order of `paths` is the order of moving. `versions` gains a version only through a database
// file, not through cache files alone.
struct Collected {
    std::vector<std::string> paths;
    std::vector<uint32_t> versions;
};

Result<void> collect(const std::string& kontakt, uint32_t version,
                     const std::optional<std::string>& id, Collected& into) {
    TRY(vantoria_privileged::kontakt::safe(kontakt + "/.probe", false));
    const std::string caches = kontakt + "/LibrariesCache";
    if (is_folder(caches)) {
        TRY(vantoria_privileged::kontakt::safe(caches + "/.probe", false));
        // Without an SNPID the empty id matches no name, but the folder is still listed, so a
        // listing failure ends the run either way.
        const std::vector<std::string> files = TRY(cache_files(caches, id.value_or("")));
        if (id) into.paths.insert(into.paths.end(), files.begin(), files.end());
    }
    for (const char* name : database_files) {
        const std::string path = kontakt + "/" + name;
        if (!exists(path)) continue;
        TRY(vantoria_privileged::kontakt::safe(path, false));
        into.paths.push_back(path);
        if (std::find(into.versions.begin(), into.versions.end(), version) == into.versions.end())
            into.versions.push_back(version);
    }
    return {};
}

// The place depends only on the path and the id, which lets refresh find a moved file again:
// "/a/k.db3" with id "x" gives "/a/.vt-browser-backups/x/k.db3".
std::string backup_place(const std::string& path, const std::string& backup_id) {
    using vantoria_core::paths::join;
    const std::string backups =
        join(vantoria_core::paths::parent(path).value_or("/"), backups_folder);
    return join(join(backups, backup_id), vantoria_core::paths::last_name(path));
}

}  // namespace

std::optional<std::string> snpid(std::string_view xml) {
    std::optional<std::string> found;
    size_t matches = 0;
    for (size_t at = xml.find(snpid_open); at != std::string_view::npos;) {
        auto element = snpid_at(xml, at);
        if (!element) {
            // A malformed element is not counted; the search resumes one character on, so a
            // well-formed element after it still counts.
            at = xml.find(snpid_open, at + 1);
            continue;
        }
        if (++matches == 1) found = std::move(element->first);
        at = xml.find(snpid_open, element->second);
    }
    // Two elements give no result even when their values are equal.
    if (matches != 1) return std::nullopt;
    return found;
}

bool is_cache_file(std::string_view name, std::string_view id) {
    constexpr std::string_view suffix = ".cache";
    // The length test comes first so that the digit count below cannot wrap: with id "A1b" the
    // shortest name is "KA1b.cache", 10 characters, and "KA1b012.cache" leaves 13 - 1 - 3 - 6 = 3
    // digits.
    if (id.empty() || name.size() < 1 + id.size() + suffix.size() || name[0] != 'K' ||
        name.substr(1, id.size()) != id || !name.ends_with(suffix)) {
        return false;
    }
    const std::string_view digits =
        name.substr(1 + id.size(), name.size() - 1 - id.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<void> park(const std::string& path, const std::string& backup_id, const IdleCheck& idle) {
    TRY(vantoria_privileged::kontakt::safe(path, false));
    TRY(idle());
    const std::string place = backup_place(path, backup_id);
    TRY(vantoria_privileged::kontakt::safe(place, true));
    // rename would silently replace an existing file, so an earlier backup under the same id is
    // refused here.
    if (exists(place)) return vantoria_core::fail("Backup já existe.");
    if (::rename(path.c_str(), place.c_str()) != 0) return vantoria_core::os_failure_at(path);
    return {};
}

Result<std::vector<uint32_t>> refresh(std::string_view xml, const std::string& home,
                                      const IdleCheck& idle) {
    TRY(idle());
    const std::string backup_id = vantoria_core::random::uuid_v4();
    const std::optional<std::string> id = snpid(xml);
    const std::string instruments = home + "/Library/Application Support/Native Instruments";

    Collected collected;
    for (uint32_t version : kontakt_versions) {
        const std::string kontakt = instruments + "/Kontakt " + std::to_string(version);
        if (!exists(kontakt)) continue;
        TRY(collect(kontakt, version, id, collected));
    }
    // Checking the whole list before the first move means that a refused path leaves every file in
    // place.
    for (const std::string& path : collected.paths)
        TRY(vantoria_privileged::kontakt::safe(path, false));
    // A host may have started while the paths were gathered; park repeats the check before each
    // move.
    TRY(idle());

    for (size_t i = 0; i < collected.paths.size(); ++i) {
        auto moved = park(collected.paths[i], backup_id, idle);
        if (moved) continue;
        // Put back what was moved, newest first, where nothing took its place meanwhile.
        for (size_t j = i; j-- > 0;) {
            // If the move at index 2 fails, index 1 is put back and then index 0. The caller gets
            // the error of the failed move.
            const std::string& path = collected.paths[j];
            if (!exists(path)) ::rename(backup_place(path, backup_id).c_str(), path.c_str());
        }
        return std::unexpected(std::move(moved).error());
    }
    return collected.versions;
}

}  // namespace vantoria_desktop::browser
