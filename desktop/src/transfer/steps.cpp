/*
 * Small file operations that copying and indexing build on: splitting paths, making and
 * recognising temporary names, creating files and closing them with the result checked. Steps
 * given only a descriptor return bare system failures, and callers such as create_new, save_copy
 * and replace_file attach the path. replace_file ties most of them together: it opens the target's
 * folder, creates a temporary file there, writes it and passes it with its guard to the batch,
 * which does the move.
 */
#include "desktop/src/transfer/steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;
using vantoria_core::files::real_folder_path;
namespace paths = vantoria_core::paths;

}  // namespace

std::optional<ParentAndName> parent_and_name(const std::string& path) {
    // The system calls take C strings, which end at the first NUL, so such a path would reach
    // another file than the one it spells.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    auto parent = paths::parent(path);
    // A bare name has a parent, ".", but names no folder of its own.
    if (!parent || (!path.starts_with('/') && paths::components(path).names.size() < 2))
        return std::nullopt;
    return ParentAndName{std::move(*parent), std::string(paths::last_name(path))};
}

vantoria_core::Error naming(vantoria_core::Error error, std::string_view path) {
    return std::move(error).naming(path);
}

std::string temporary_name(std::string_view prefix) {
    return std::string(prefix) + vantoria_core::random::uuid_v4();
}

bool is_temporary_name(std::string_view name) {
    // No prefix in this list begins another, so the first match settles the answer and a bad id
    // returns false at once.
    for (std::string_view prefix : {copy_prefix, cache_prefix, index_prefix, probe_prefix}) {
        if (!name.starts_with(prefix)) continue;
        // The length is tested before id[14] and id[19] are read; the loop below relies on it too.
        std::string_view id = name.substr(prefix.size());
        // xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, lower-case hexadecimal digits, y one of 8, 9, a, b
        if (id.size() != 36 || id[14] != '4' ||
            std::string_view("89ab").find(id[19]) == std::string_view::npos)
            return false;
        for (size_t i = 0; i < id.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            bool hex = (id[i] >= '0' && id[i] <= '9') || (id[i] >= 'a' && id[i] <= 'f');
            if (dash ? id[i] != '-' : !hex) return false;
        }
        return true;
    }
    return false;
}

Result<UniqueFd> create_new(const std::string& path) {
    return vantoria_core::concerning(path, create_new_in(AT_FDCWD, path));
}

Result<UniqueFd> create_new_in(int folder, const std::string& name, int access) {
    // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST, so no earlier file
    // is opened or truncated.
    UniqueFd file(
        ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return os_failure();
    return file;
}

Result<std::optional<UniqueFd>> create_unnamed_in(int folder) {
    // O_EXCL is left out because with O_TMPFILE it would forbid linking the file to a name later.
    UniqueFd file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file) return std::optional<UniqueFd>(std::move(file));
    // These errors mean unnamed files are not available here, so the caller can fall back to a
    // named one; others, such as a full disk, stay failures.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return os_failure();
}

Result<void> close_file(UniqueFd file) {
    // release() gives up ownership first, or the destructor would close the same number again,
    // perhaps after it was reused.
    if (::close(file.release()) != 0) return os_failure();
    return {};
}

Result<void> give_new_file_mode(int file, const struct stat& st) {
    const mode_t mode = vantoria_core::files::new_file_mode();
    // The mask drops the file type: 0100600 becomes 0600, which differs from 0644 and leads to
    // fchmod. A file that already matches is not touched.
    if ((st.st_mode & 07777) == mode) return {};
    if (::fchmod(file, mode) != 0) return vantoria_core::os_failure();
    return {};
}

Result<std::string> backup_path(const std::string& backup, const std::string& relative) {
    std::string copy = paths::join(backup, relative);
    auto place = parent_and_name(copy);
    if (!place) return fail("Backup inválido");
    TRY(vantoria_core::files::make_folders(place->parent));
    // Checked after the folders are made, since the parent may not have existed before; only
    // failure matters here, the returned path is dropped.
    TRY(real_folder_path(place->parent));
    return copy;
}

Result<void> save_copy(const std::string& source, const std::string& copy, Copier& copier) {
    // Opened before the copy is created, so a missing source leaves no empty file behind.
    UniqueFd from = TRY(open_regular(source));
    UniqueFd to = TRY(create_new(copy));
    copier.start_file();
    // The lambda gathers every failure from here on, so that one call below names the copy. An
    // empty source ends the loop at its first block and is still flushed and closed.
    auto copied = [&]() -> Result<void> {
        while (TRY(copier.block(from.get(), to.get())) > 0) {
        }
        // Flushed on its own: the copy may lie on another volume than the files a batch flushes.
        TRY(vantoria_core::flush(to.get()));
        return close_file(std::move(to));
    };
    return vantoria_core::concerning(copy, copied());
}

Result<void> replace_file(FolderWalk& tree, const std::string& relative, std::string_view bytes,
                          std::string_view prefix, const vantoria_core::pipeline::Control& control,
                          Batch& batch) {
    const std::string path = paths::join(tree.path(), relative);
    auto place = parent_and_name(path);
    if (!place) return fail(vantoria_core::messages::invalid_destination);
    // The new file is created through this open folder, so swapping a folder on the path for a
    // link cannot redirect it.
    auto [folder, target] = TRY(tree.parent_of(relative));
    const std::string name = temporary_name(prefix);
    // The guard exists before the file does, so each early return below removes what was written.
    Temporary temporary(paths::join(place->parent, name));
    UniqueFd file = TRY(vantoria_core::concerning(path, create_new_in(folder->fd.get(), name)));
    TRY(vantoria_core::concerning(path, vantoria_core::write_all(file.get(), bytes)));
    TRY(control.checkpoint());
    // Comes before the close because the batch is given the open descriptor; from here the batch
    // owns the guard.
    TRY(batch.add(file.get(), std::move(folder), std::move(temporary), std::move(target),
                  bytes.size()));
    return vantoria_core::concerning(path, close_file(std::move(file)));
}

}  // namespace vantoria_desktop::transfer::steps
