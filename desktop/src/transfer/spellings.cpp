#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

// The key of a path: its case folding. A path that is not UTF-8 has none (its folding would
// take every ill-formed byte for the same character).
std::optional<std::string> key_of(const std::string& relative) {
    if (!vantoria_core::encoding::is_valid_utf8(relative)) return std::nullopt;
    return vantoria_core::casefold::fold(relative);
}

}  // namespace

Spellings::Spellings(std::string library, std::unique_ptr<steps::FolderWalk> tree)
    : library_(std::move(library)), tree_(std::move(tree)) {}
Spellings::Spellings(Spellings&&) noexcept = default;
Spellings::~Spellings() = default;

Result<Spellings> Spellings::of(const std::string& library) {
    auto tree = std::make_unique<steps::FolderWalk>(TRY(steps::FolderWalk::make(library)));
    Inventory files;
    TRY(steps::regular_files_of(TRY(tree->root()), library, files));
    Spellings spellings(library, std::move(tree));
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

Result<void> Spellings::respell(const std::string& relative,
                                const std::optional<std::string>& backup) {
    auto key = key_of(relative);
    if (!key) return {};
    auto found = by_folded_path_.find(*key);
    if (found == by_folded_path_.end()) return {};
    std::vector<std::string>& spelled = found->second;
    bool exact = std::find(spelled.begin(), spelled.end(), relative) != spelled.end();
    std::vector<std::string> kept = {relative};
    for (const std::string& variant : spelled) {
        if (variant == relative) continue;
        if (written_.contains(variant)) {
            kept.push_back(variant);
            continue;
        }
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
            return vantoria_core::os_failure_at(paths::join(library_, variant));
    }
    spelled = std::move(kept);
    return {};
}

bool Spellings::holds(const std::string& relative) const {
    auto key = key_of(relative);
    return key && by_folded_path_.contains(*key);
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
    auto [folder, name] = TRY(tree_->parent_of(variant));
    if (::unlinkat(folder->fd.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        return vantoria_core::os_failure_at(path);
    return {};
}

}  // namespace vantoria_desktop::transfer
