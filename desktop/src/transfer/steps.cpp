#include "desktop/src/transfer/steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "privileged/kontakt/path_components.hpp"

namespace vantoria_desktop::transfer::steps {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;

}  // namespace

std::optional<ParentAndName> parent_and_name(const std::string& path) {
    auto parts = kontakt::split_path(path);
    if (path.find('\0') != std::string::npos || parts.names.empty() || parts.names.back() == ".." ||
        (!parts.absolute && parts.names.size() < 2))
        return std::nullopt;
    std::string parent = kontakt::absolute_prefix(parts, parts.names.size() - 1);
    if (!parts.absolute) parent.erase(0, 1);
    return ParentAndName{std::move(parent), std::string(parts.names.back())};
}

std::string temporary_name(std::string_view prefix) {
    return std::string(prefix) + vantoria_core::random::uuid_v4();
}

bool is_temporary_name(std::string_view name) {
    for (std::string_view prefix : {copy_prefix, cache_prefix, index_prefix}) {
        if (!name.starts_with(prefix)) continue;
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

std::string join(const std::string& base, std::string_view relative) {
    std::string out = base;
    if (!out.ends_with('/')) out += '/';
    out += relative;
    return out;
}

bool inside(std::string_view inner, std::string_view outer) {
    if (outer == "/") return true;
    return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

std::string_view extension(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
    return name.substr(dot + 1);
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

Result<UniqueFd> create_new(const std::string& path) {
    return create_new_in(AT_FDCWD, path);
}

Result<UniqueFd> create_new_in(int folder, const std::string& name, int access) {
    UniqueFd file(
        ::openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return os_failure();
    return file;
}

Result<void> close_file(UniqueFd file) {
    if (::close(file.release()) != 0) return os_failure();
    return {};
}

Result<std::string> backup_path(const std::string& backup, const std::string& relative) {
    std::string copy = join(backup, relative);
    auto place = parent_and_name(copy);
    if (!place) return fail("Backup inválido");
    TRY(vantoria_core::files::make_folders(place->parent));
    TRY(directory(place->parent));
    return copy;
}

Result<void> save_copy(const std::string& source, const std::string& copy, Copier& copier) {
    UniqueFd from = TRY(open_regular(source));
    UniqueFd to = TRY(create_new(copy));
    copier.start_file();
    while (TRY(copier.block(from.get(), to.get())) > 0) {
    }
    // Flushed on its own: the copy may lie on another volume than the files a batch flushes.
    TRY(vantoria_core::flush(to.get()));
    return close_file(std::move(to));
}

Result<void> replace_file(FolderWalk& tree, const std::string& relative, std::string_view bytes,
                          std::string_view prefix, const vantoria_core::pipeline::Control& control,
                          Batch& batch) {
    auto place = parent_and_name(join(tree.path(), relative));
    if (!place) return fail("Destino inválido");
    auto [folder, target] = TRY(tree.parent_of(relative));
    const std::string name = temporary_name(prefix);
    Temporary temporary(join(place->parent, name));
    UniqueFd file = TRY(create_new_in(folder->fd.get(), name));
    TRY(vantoria_core::write_all(file.get(), bytes));
    TRY(control.checkpoint());
    TRY(batch.add(file.get(), std::move(folder), std::move(temporary), std::move(target),
                  bytes.size()));
    return close_file(std::move(file));
}

}  // namespace vantoria_desktop::transfer::steps
