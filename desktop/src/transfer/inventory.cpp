/*
 * Lists the regular files below a folder, with their sizes, in two ways. A recursive walk appends
 * them to a caller's Inventory in the order the folders yield them, behind entry points that
 * differ in what the paths are relative to and in whether links and special files are refused.
 * SortedWalk instead hands out one file per call from a stack of open folders, so no full list is
 * built. Both look entries up through the open folder's descriptor without following links, and
 * both refuse a tree deeper than max_depth.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

using vantoria_core::concerning;
using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;

constexpr const char* too_large = "A biblioteca ultrapassou o limite de arquivos ou pastas.";
constexpr const char* link_in_source = "Link não permitido na origem: ";
constexpr const char* special_in_source = "A origem contém um arquivo especial.";

// What a walk does with an entry that is neither a folder nor a regular file.
enum class Others { refuse, pass_over };

// One folder of the walk: `fd` is the open folder, `path` its full path and `relative` its path
// below the root ("" for the root itself).
Result<void> walk(UniqueFd fd, const std::string& path, const std::string& relative,
                  Inventory& list, unsigned depth, Others others = Others::refuse) {
    if (depth > max_depth || list.size() > max_entries) return fail(too_large);
    // A failure of the system names the file or folder it concerns.
    auto listed = vantoria_core::files::for_each_entry(
        std::move(fd), [&](int folder, const dirent& found) -> Result<void> {
            const char* entry = found.d_name;
            const std::string_view name = entry;
            struct stat st {};
            // The entry itself is examined, so a link shows up as a link and reaches the branches
            // at the end, even where it points to a folder or a regular file.
            if (::fstatat(folder, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return os_failure_at(paths::join(path, name));
            if (S_ISDIR(st.st_mode)) {
                // An entry swapped for a link or a file since the fstatat makes this open fail, so
                // the walk can't be led out of the tree.
                UniqueFd child(
                    ::openat(folder, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child) return os_failure_at(paths::join(path, name));
                // `path` serves the error messages and `relative` the list: below "/src/a", listed
                // as "a", folder "b" goes on as "/src/a/b" and "a/b".
                return walk(std::move(child), paths::join(path, name), paths::join(relative, name),
                            list, depth + 1, others);
            }
            if (S_ISREG(st.st_mode)) {
                list.push_back(
                    {paths::join(relative, name), static_cast<std::uint64_t>(st.st_size)});
                return {};
            }
            if (others == Others::pass_over) return {};
            if (S_ISLNK(st.st_mode)) return fail(link_in_source + paths::join(path, name));
            return fail(steps::naming(special_in_source, paths::join(path, name)));
        });
    return concerning(path, std::move(listed));
}

}  // namespace

// Appends to `list`, so several folders can be gathered in one; after a failure it may already
// hold some of the files.
Result<void> inventory(const std::string& root, const std::string& folder, Inventory& list,
                       unsigned depth) {
    if (depth > max_depth || list.size() > max_entries) return fail(too_large);
    // c_str() would end at the NUL and a shorter path than the one given would be opened.
    if (folder.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_failure_at(folder);
    // With root "/lib" and folder "/lib/x", a file "f" is listed as "x/f"; where no relative path
    // results, the folder's own path is the prefix.
    return walk(std::move(fd), folder, paths::relative(folder, root).value_or(folder), list, depth);
}

Result<void> steps::inventory_of(UniqueFd folder, const std::string& path, Inventory& list) {
    return walk(std::move(folder), path, "", list, 0);
}

Result<void> steps::regular_files_of(UniqueFd folder, const std::string& path, Inventory& list) {
    return walk(std::move(folder), path, "", list, 0, Others::pass_over);
}

// The root is read here, so a root that can't be listed fails before the first next().
Result<steps::SortedWalk> steps::SortedWalk::of(UniqueFd root, std::string path) {
    SortedWalk walk;
    TRY(walk.enter(std::move(root), std::move(path), ""));
    return walk;
}

Result<void> steps::SortedWalk::enter(UniqueFd fd, std::string path, std::string relative) {
    // The number of open levels is the depth of the folder being entered: 0 for the root.
    if (levels_.size() > max_depth) return fail(too_large);
    // The listing takes a descriptor of its own; `fd` stays open for the entries' lookups.
    UniqueFd listed(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    // A duplicate shares the folder's read position, which an earlier listing left at its end.
    if (!listed || ::lseek(listed.get(), 0, SEEK_SET) != 0) return os_failure_at(path);
    std::vector<std::string> names;
    TRY(concerning(path, vantoria_core::files::for_each_entry(
                             std::move(listed), [&](int, const dirent& found) -> Result<void> {
                                 names.emplace_back(found.d_name);
                                 return {};
                             })));
    // Sorting is per folder, not by whole path: "a/b" comes before "a.txt", since folder "a" sorts
    // first, although '.' precedes '/'.
    std::sort(names.begin(), names.end());
    levels_.push_back({std::move(fd), std::move(path), std::move(relative), std::move(names)});
    return {};
}

Result<std::optional<Entry>> steps::SortedWalk::next() {
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.at == level.names.size()) {
            // Dropping the level closes its folder; the parent resumes at the name after it.
            levels_.pop_back();
            continue;
        }
        const std::string& name = level.names[level.at++];
        std::string path = paths::join(level.path, name);
        struct stat st {};
        if (::fstatat(level.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return os_failure_at(path);
        if (S_ISDIR(st.st_mode)) {
            UniqueFd child(::openat(level.fd.get(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) return os_failure_at(path);
            std::string relative = paths::join(level.relative, name);
            // enter() grows levels_, which may move its elements and leave `level` dangling, so
            // everything needed from it is taken beforehand and the loop fetches it anew.
            TRY(enter(std::move(child), std::move(path), std::move(relative)));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (++files_ > max_entries) return fail(too_large);
            return Entry{paths::join(level.relative, name), static_cast<std::uint64_t>(st.st_size)};
        }
        if (S_ISLNK(st.st_mode)) return fail(link_in_source + path);
        return fail(steps::naming(special_in_source, path));
    }
    return std::nullopt;
}

// The pointers lead into `list` and hold only while it lives and its entries stay in place.
std::vector<const Entry*> instruments(const Inventory& list) {
    std::vector<const Entry*> found;
    for (const auto& entry : list)
        if (paths::is_instrument(entry.path)) found.push_back(&entry);
    return found;
}

}  // namespace vantoria_desktop::transfer
