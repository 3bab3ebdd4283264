#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;

// The key of a path: its case folding. A path that is not UTF-8 has none (its folding would
// take every ill-formed byte for the same character).
std::optional<std::string> key_of(const std::string& relative) {
    if (!vantoria_core::encoding::is_valid_utf8(relative)) return std::nullopt;
    return vantoria_core::casefold::fold(relative);
}

// "<in_the_way><the item's path>".
vantoria_core::Error standing_in_the_way(const std::string& path) {
    return vantoria_core::Error(std::string(in_the_way_message) +
                                vantoria_core::encoding::utf8_lossy(path));
}

// The folders above `relative`, from the top: "a", "a/b" for "a/b/c".
std::vector<std::string> folders_above(const std::string& relative) {
    const auto names = paths::components(relative).names;
    std::vector<std::string> prefixes;
    std::string prefix;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        prefix = prefix.empty() ? std::string(names[i]) : paths::join(prefix, names[i]);
        prefixes.push_back(prefix);
    }
    return prefixes;
}

}  // namespace

Spellings::Spellings(std::string library, std::unique_ptr<steps::FolderWalk> tree,
                     std::unordered_set<std::string> owned)
    : library_(std::move(library)), tree_(std::move(tree)), owned_(std::move(owned)) {}
Spellings::Spellings(Spellings&&) noexcept = default;
Spellings::~Spellings() = default;

Result<Spellings> Spellings::of(const std::string& library, std::unordered_set<std::string> owned) {
    auto tree = std::make_unique<steps::FolderWalk>(TRY(steps::FolderWalk::make(library)));
    Inventory files;
    TRY(steps::regular_files_of(TRY(tree->root()), library, files));
    Spellings spellings(library, std::move(tree), std::move(owned));
    for (auto& file : files)
        if (auto key = key_of(file.path)) {
            spellings.listed_.insert(file.path);
            spellings.by_folded_path_[*key].push_back(std::move(file.path));
        }
    return spellings;
}

void Spellings::writes(const std::string& relative) {
    if (listed_.contains(relative)) written_.insert(relative);
}

bool Spellings::owns(const std::string& relative) const {
    return owned_.contains(relative) && !written_.contains(relative);
}

// The listed file that the volume finds at `relative`, which it examined as `found`: the path
// itself where it is listed, else a spelling of it that the volume takes for it. A volume through
// FUSE numbers one file differently by the name it was reached by, so a file of the same size and
// modification time counts as the same too; where several such are found, one that the installed
// release does not own is taken, so that the user's file is never taken for the release's. Looked
// for among the listed files of the same folding, else among the folder's files of the same
// skeleton (exFAT takes "Ä" for "ä" but folds otherwise than Unicode).
std::optional<std::string> Spellings::listed_as(const std::string& relative,
                                                const struct stat& found) const {
    if (listed_.contains(relative)) return relative;
    std::optional<std::string> chosen;
    auto consider = [&](const std::string& variant) {
        struct stat st {};
        if (::lstat(paths::join(library_, variant).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        const bool same_file = st.st_dev == found.st_dev && st.st_ino == found.st_ino;
        const bool same_look = st.st_size == found.st_size &&
                               st.st_mtim.tv_sec == found.st_mtim.tv_sec &&
                               st.st_mtim.tv_nsec == found.st_mtim.tv_nsec;
        if (!same_file && !same_look) return;
        if (!chosen || (owns(*chosen) && !owns(variant))) chosen = variant;
    };
    if (auto key = key_of(relative)) {
        auto spelled = by_folded_path_.find(*key);
        if (spelled != by_folded_path_.end())
            for (const std::string& variant : spelled->second)
                consider(variant);
    }
    if (chosen) return chosen;
    auto place = steps::parent_and_name(paths::join(library_, relative));
    if (!place) return std::nullopt;
    auto names = vantoria_core::files::entry_names(place->parent);
    if (!names) return std::nullopt;
    const std::string folder = relative.substr(0, relative.size() - place->name.size());
    const std::string skeleton = vantoria_core::casefold::skeleton(place->name);
    for (const std::string& name : *names)
        if (vantoria_core::casefold::skeleton(name) == skeleton && listed_.contains(folder + name))
            consider(folder + name);
    return chosen;
}

Result<void> Spellings::check(const std::string& relative) {
    if (auto key = key_of(relative)) {
        auto spelled = by_folded_path_.find(*key);
        if (spelled != by_folded_path_.end())
            for (const std::string& variant : spelled->second)
                if (variant != relative && owns(variant)) claimed_.insert(variant);
    }
    for (const std::string& folder : folders_above(relative)) {
        struct stat st {};
        if (::lstat(paths::join(library_, folder).c_str(), &st) != 0) return {};
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode)) return {};  // a link or special file: the copy refuses it
        // A file of the installed release becomes a folder: it goes when its place is needed.
        auto file = listed_as(folder, st);
        if (!file || !owns(*file)) return fail(standing_in_the_way(paths::join(library_, folder)));
        replaced_.emplace(folder, *file);
        claimed_.insert(*file);
        return {};
    }
    struct stat st {};
    if (::lstat(paths::join(library_, relative).c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) {
        // A folder of the installed release becomes a file: it goes with its files, once none
        // of the user's is left in it.
        UniqueFd folder(::open(paths::join(library_, relative).c_str(), steps::folder_flags));
        if (!folder) return os_failure_at(paths::join(library_, relative));
        TRY(all_owned(std::move(folder), relative));
        replaced_.emplace(relative, relative);
        return {};
    }
    if (!S_ISREG(st.st_mode)) return {};
    auto file = listed_as(relative, st);
    if (file && *file != relative && owns(*file)) claimed_.insert(*file);
    if (file && (*file == relative || owns(*file))) return {};
    // The volume takes the release's name for a file of the user's.
    return fail(same_name_refusal(library_, relative, file ? *file : relative));
}

Result<void> Spellings::all_owned(UniqueFd folder, const std::string& relative) {
    return vantoria_core::files::for_each_entry(
        std::move(folder), [&](int at, const dirent& entry) -> Result<void> {
            const std::string inside = paths::join(relative, entry.d_name);
            struct stat st {};
            if (::fstatat(at, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return os_failure_at(paths::join(library_, inside));
            if (S_ISREG(st.st_mode) && owns(inside)) {
                claimed_.insert(inside);
                return {};
            }
            if (!S_ISDIR(st.st_mode))
                return fail(standing_in_the_way(paths::join(library_, inside)));
            UniqueFd next(::openat(at, entry.d_name, steps::folder_flags));
            if (!next) return os_failure_at(paths::join(library_, inside));
            return all_owned(std::move(next), inside);
        });
}

Result<void> Spellings::clear_the_way(const std::string& relative,
                                      const std::optional<std::string>& backup) {
    if (replaced_.empty()) return {};
    std::vector<std::string> places = folders_above(relative);
    places.push_back(relative);
    for (const std::string& place : places) {
        auto planned = replaced_.find(place);
        if (planned == replaced_.end()) continue;
        const std::string old = planned->second;
        replaced_.erase(planned);
        // Reached afresh: the folders of the tree walked so far may be the ones that go.
        steps::FolderWalk tree = TRY(steps::FolderWalk::check(library_));
        auto [folder, name] = TRY(tree.parent_of(old));
        struct stat st {};
        if (::fstatat(folder->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            TRY(remove(old, backup));
            continue;
        }
        UniqueFd inside(::openat(folder->fd.get(), name.c_str(), steps::folder_flags));
        if (!inside) return os_failure_at(paths::join(library_, old));
        TRY(remove_tree(std::move(inside), old, backup));
        if (::unlinkat(folder->fd.get(), name.c_str(), AT_REMOVEDIR) != 0)
            return os_failure_at(paths::join(library_, old));
    }
    return {};
}

Result<void> Spellings::remove_tree(UniqueFd folder, const std::string& relative,
                                    const std::optional<std::string>& backup) {
    std::vector<std::pair<std::string, bool>> entries;
    const int at = folder.get();
    UniqueFd listing(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    if (!listing) return os_failure_at(paths::join(library_, relative));
    TRY(vantoria_core::files::for_each_entry(
        std::move(listing), [&](int, const dirent& entry) -> Result<void> {
            entries.emplace_back(entry.d_name, entry.d_type == DT_DIR);
            return {};
        }));
    for (const auto& [name, is_folder] : entries) {
        const std::string inside = paths::join(relative, name);
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return os_failure_at(paths::join(library_, inside));
        if (S_ISDIR(st.st_mode)) {
            UniqueFd next(::openat(at, name.c_str(), steps::folder_flags));
            if (!next) return os_failure_at(paths::join(library_, inside));
            TRY(remove_tree(std::move(next), inside, backup));
            if (::unlinkat(at, name.c_str(), AT_REMOVEDIR) != 0)
                return os_failure_at(paths::join(library_, inside));
            continue;
        }
        // Put there since the check: it stays, and so does the folder.
        if (!S_ISREG(st.st_mode) || !owns(inside))
            return fail(standing_in_the_way(paths::join(library_, inside)));
        TRY(remove(inside, backup));
    }
    return {};
}

// The listed file of another spelling that the volume finds at `relative`, where it finds one.
std::optional<std::string> Spellings::merged_with(const std::string& relative) const {
    struct stat st {};
    if (listed_.contains(relative) || ::lstat(paths::join(library_, relative).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return listed_as(relative, st);
}

Result<void> Spellings::respell(const std::string& relative,
                                const std::optional<std::string>& backup) {
    TRY(clear_the_way(relative, backup));
    auto key = key_of(relative);
    if (!key) return {};
    std::vector<std::string>& spelled = by_folded_path_[*key];
    // The volume decides which names are one file: the spelling it finds under `relative` goes
    // first, also where the folding keeps the two apart (exFAT takes "ı" for "I").
    std::vector<std::string> variants = spelled;
    const auto merged = merged_with(relative);
    if (merged) {
        std::erase(variants, *merged);
        variants.insert(variants.begin(), *merged);
    }
    bool exact = std::find(spelled.begin(), spelled.end(), relative) != spelled.end();
    std::vector<std::string> kept = {relative};
    for (const std::string& variant : variants) {
        if (variant == relative) continue;
        // Another file of the installation, or one the installed release does not own: the
        // volume holds it beside this one (the check refused it where it could not).
        if (!owns(variant)) {
            if (std::find(spelled.begin(), spelled.end(), variant) != spelled.end())
                kept.push_back(variant);
            continue;
        }
        if (merged && variant == *merged) forget(variant);
        if (exact) {
            TRY(remove(variant, backup));
            continue;
        }
        auto [from, old_name] = TRY(tree_->parent_of(variant));
        // Made where missing: on a case-sensitive volume a folder renamed by case is a new one.
        auto [to, new_name] = TRY(tree_->parent_of(relative));
        if (::renameat(from->fd.get(), old_name.c_str(), to->fd.get(), new_name.c_str()) == 0)
            exact = true;
        else if (errno != ENOENT)  // one gone since the listing is passed over
            return os_failure_at(paths::join(library_, variant));
    }
    by_folded_path_[*key] = std::move(kept);
    return {};
}

// Takes a file renamed under another folding out of its own.
void Spellings::forget(const std::string& variant) {
    auto key = key_of(variant);
    if (!key) return;
    auto found = by_folded_path_.find(*key);
    if (found != by_folded_path_.end()) std::erase(found->second, variant);
}

std::vector<std::string> Spellings::left() const {
    std::vector<std::string> files;
    for (const std::string& path : owned_)
        if (listed_.contains(path) && !written_.contains(path) && !claimed_.contains(path))
            files.push_back(path);
    std::sort(files.begin(), files.end());
    return files;
}

bool Spellings::holds(const std::string& relative) const {
    auto key = key_of(relative);
    if (!key) return false;
    auto found = by_folded_path_.find(*key);
    if (found == by_folded_path_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const std::string& variant) { return owns(variant); });
}

Result<void> Spellings::remove(const std::string& variant,
                               const std::optional<std::string>& backup) {
    const std::string path = paths::join(library_, variant);
    if (backup && paths::has_extension(variant, "nki")) {
        const std::string copy = TRY(steps::backup_path(*backup, variant));
        struct stat st {};
        if (::lstat(copy.c_str(), &st) != 0) {
            steps::Copier copier;
            TRY(steps::save_copy(path, copy, copier));
        }
    }
    steps::FolderWalk tree = TRY(steps::FolderWalk::check(library_));
    auto [folder, name] = TRY(tree.parent_of(variant));
    if (::unlinkat(folder->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return os_failure_at(path);
    return {};
}

}  // namespace vantoria_desktop::transfer
