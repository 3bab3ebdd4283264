/*
 * Leads from an open root folder to the folder of a relative path, opening each part relative to
 * the one before. parent_of returns that open folder with the path's last name, and keeps the
 * opened chain so that the next path reopens only the folders that differ. The three ways to start
 * a walk differ in the message for a non-folder in the way and in whether missing folders are
 * made.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/transfer/steps.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::concerning;
using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

constexpr const char* source_changed = "Arquivo de origem alterado durante a cópia.";

}  // namespace

Result<FolderWalk> FolderWalk::start(const std::string& root, const char* changed, bool make) {
    if (root.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    // The root is only opened, even for a walk that makes folders, so it must exist already.
    return FolderWalk(root, TRY(concerning(root, open_folder(AT_FDCWD, root))), changed, make);
}

Result<FolderWalk> FolderWalk::open(const std::string& root) {
    return start(root, source_changed, false);
}

Result<FolderWalk> FolderWalk::check(const std::string& root) {
    return start(root, not_a_real_folder, false);
}

Result<FolderWalk> FolderWalk::make(const std::string& root) {
    return start(root, not_a_real_folder, true);
}

Result<UniqueFd> FolderWalk::root() const {
    // The caller owns this duplicate and can close it without closing the walk's root.
    UniqueFd copy(::fcntl(root_->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return vantoria_core::os_failure_at(path_);
    return copy;
}

// The folder `name` inside the open folder `parent`, made first when missing and asked for; a
// link or anything but a folder in its place fails with `changed_`.
Result<SharedFolder> FolderWalk::enter(const OpenFolder& parent, const std::string& name) const {
    UniqueFd next(::openat(parent.fd.get(), name.c_str(), folder_flags));
    if (!next && make_ && errno == ENOENT) {
        // EEXIST means that someone else made the entry in the meantime; the open that follows
        // decides whether it will do.
        if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return os_failure();
        next.reset(::openat(parent.fd.get(), name.c_str(), folder_flags));
    }
    if (next) return shared_folder(std::move(next));
    // Kept before fstatat can overwrite it: the lookup only chooses between the `changed_` message
    // and the open's own error.
    int error = errno;
    struct stat st {};
    if (::fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode))
        return fail(changed_);
    return os_failure(error);
}

Result<std::pair<SharedFolder, std::string>> FolderWalk::parent_of(const std::string& relative) {
    const vantoria_core::paths::Components parts = vantoria_core::paths::components(relative);
    // A ".." part could climb out of the root, and an empty path has no last name to return.
    if (parts.absolute || parts.names.empty() ||
        std::find(parts.names.begin(), parts.names.end(), "..") != parts.names.end())
        return fail(vantoria_core::messages::invalid_destination);
    const size_t folders = parts.names.size() - 1;
    size_t kept = 0;
    while (kept < chain_.size() && kept < folders && chain_[kept].first == parts.names[kept])
        ++kept;
    // After "a/b/x", the path "a/c/y" keeps only `a` and then enters `c`. Each folder is added
    // once open, so a failure below leaves a chain the next call can still use.
    chain_.resize(kept);
    // A failure of the system names the folder it concerns, the path made only then.
    auto level = [&] { return vantoria_core::paths::join(path_, parts.prefix(chain_.size() + 1)); };
    while (chain_.size() < folders) {
        std::string name(parts.names[chain_.size()]);
        const OpenFolder& parent = chain_.empty() ? *root_ : *chain_.back().second;
        auto entered = enter(parent, name);
        if (!entered) return fail(concerning(level(), std::move(entered).error()));
        SharedFolder next = std::move(entered).value();
        chain_.emplace_back(std::move(name), std::move(next));
    }
    // A file directly in the root gets the root itself. The shared pointer keeps the folder open
    // for the caller even after a later call drops it from the chain.
    SharedFolder folder = chain_.empty() ? root_ : chain_.back().second;
    return std::pair<SharedFolder, std::string>(std::move(folder), std::string(parts.names.back()));
}

}  // namespace vantoria_desktop::transfer::steps
