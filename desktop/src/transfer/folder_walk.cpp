#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "desktop/src/transfer/steps.hpp"
#include "privileged/kontakt/path_components.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr const char* source_changed = "Arquivo de origem alterado durante a cópia.";

// The folder `name` inside the open folder `parent`; a link or anything but a folder in its
// place means the tree changed since it was listed.
Result<UniqueFd> enter(int parent, const std::string& name) {
    UniqueFd next(::openat(parent, name.c_str(), folder_flags));
    if (next) return next;
    int error = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        return fail(source_changed);
    return os_failure(error);
}

}  // namespace

Result<FolderWalk> FolderWalk::open(const std::string& root) {
    if (root.find('\0') != std::string::npos) return fail("Caminho inválido.");
    UniqueFd fd(::open(root.c_str(), folder_flags));
    if (!fd) return os_failure();
    return FolderWalk(std::move(fd));
}

Result<UniqueFd> FolderWalk::root() const {
    UniqueFd copy(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return os_failure();
    return copy;
}

Result<std::pair<int, std::string>> FolderWalk::parent_of(const std::string& relative) {
    auto parts = kontakt::split_path(relative);
    if (parts.absolute || parts.names.empty()) return fail("Destino inválido");
    const size_t folders = parts.names.size() - 1;
    size_t kept = 0;
    while (kept < chain_.size() && kept < folders && chain_[kept].first == parts.names[kept])
        ++kept;
    chain_.resize(kept);
    while (chain_.size() < folders) {
        std::string name(parts.names[chain_.size()]);
        int parent = chain_.empty() ? root_.get() : chain_.back().second.get();
        UniqueFd next = TRY(enter(parent, name));
        chain_.emplace_back(std::move(name), std::move(next));
    }
    int folder = chain_.empty() ? root_.get() : chain_.back().second.get();
    return std::pair<int, std::string>(folder, std::string(parts.names.back()));
}

}  // namespace vantoria_desktop::transfer::steps
