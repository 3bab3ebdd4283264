/*
 * Answers file-system questions through stat, lstat and open descriptors, and reports failures
 * with the path they concern where it is known. Listing and reading work on a descriptor that is
 * already open, so checks and reads apply to the same object. Folder creation walks down level by
 * level from an open folder, while real_folder_path looks at each ancestor by its path, from the
 * deepest up. Descriptors, listings and C strings are held by owners that release them on every
 * return.
 */
#include "core/src/files/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"

namespace vantoria_core::files {
namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
struct FreeChars {
    void operator()(char* text) const { std::free(text); }
};
using MallocText = std::unique_ptr<char, FreeChars>;

Result<std::string> current_folder() {
    // With a null buffer and size 0, getcwd allocates a string of the needed length, which has to
    // be released with free.
    MallocText cwd(::getcwd(nullptr, 0));
    if (!cwd) return os_failure();
    return std::string(cwd.get());
}

// The folders on the way to an absolute path, from "/" down to the path itself, none ending in a
// slash (through which lstat would follow a link).
std::vector<std::string> ancestry(std::string_view absolute) {
    const paths::Components parts = paths::components(absolute);
    std::vector<std::string> chain;
    // Runs one past the last name because a count of 0 stands for "/": two names give three paths.
    for (size_t count = 0; count <= parts.names.size(); ++count)
        chain.push_back(parts.prefix(count));
    return chain;
}

// The next level of a folder chain, created when missing, never through a link.
Result<UniqueFd> enter_level(int folder, const std::string& name) {
    constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(::openat(folder, name.c_str(), flags));
    if (!next && errno == ENOENT) {
        // EEXIST is accepted because another process may create the folder between the failed open
        // and this call; the second open then decides whether it is usable.
        if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return os_failure();
        next.reset(::openat(folder, name.c_str(), flags));
    }
    if (next) return next;
    // Saved before fstatat, which may overwrite errno; the caller should get the reason the open
    // failed.
    int error = errno;
    struct stat st {};
    // The failed open alone does not tell a link from an ordinary file, so the entry itself is
    // examined to choose the message.
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail(vantoria_core::Error::malformed(not_a_real_folder));
    return os_failure(error);
}

}  // namespace

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool present(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_real_folder(const std::string& path) {
    // Without its trailing slashes, through which lstat would follow a link.
    size_t end = path.find_last_not_of('/');
    // "a/b//" becomes "a/b". A path of slashes alone becomes "/", and an empty path stays empty,
    // for which lstat fails.
    std::string itself = end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
    struct stat info;
    return ::lstat(itself.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Result<void> for_each_entry(
    UniqueFd fd, const std::function<Result<void>(int folder, const dirent& entry)>& visit) {
    // Taken before the release below, as the number stays valid for `visit` as long as the listing
    // is open.
    const int folder = fd.get();
    std::unique_ptr<DIR, DirClose> listing(::fdopendir(folder));
    if (!listing) return os_failure();
    // Released only once fdopendir has succeeded: on failure the descriptor still belongs to `fd`,
    // and after success closedir closes it, so keeping both owners would close it twice.
    fd.release();  // now owned by the listing
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart;
        // `visit` may have left a value in it, so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0) return os_failure();
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        TRY(visit(folder, *entry));
    }
}

Result<std::vector<std::string>> entry_names(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure_at(folder);
    std::vector<std::string> names;
    TRY(concerning(folder,
                   for_each_entry(std::move(fd), [&](int, const dirent& entry) -> Result<void> {
                       names.emplace_back(entry.d_name);
                       return {};
                   })));
    return names;
}

Result<std::string> read_file(const std::string& path, size_t cap) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
    // below then rejects it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure_at(path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return os_failure_at(path);
    if (!S_ISREG(info.st_mode)) return fail("Arquivo especial ou link não permitido");
    // An early refusal that spares reading a large file. The cap in read_all is still needed,
    // because the file may grow meanwhile and files under /proc report a size of 0.
    if (static_cast<uint64_t>(info.st_size) > cap) return fail(too_large_message);
    return concerning(path, read_all(fd.get(), cap));
}

Result<std::string> real_folder_path(const std::string& folder) {
    // c_str() would end at the NUL, so the system calls would look at a shorter path than the one
    // given.
    if (folder.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    std::string path = folder;
    if (!path.starts_with('/')) path = TRY(concerning(folder, current_folder())) + "/" + path;

    // From the folder itself up to "/": a link anywhere on the way is refused.
    auto chain = ancestry(path);
    // Starts at the folder itself, so when several levels are unsuitable the deepest one is
    // reported.
    for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
        struct stat info;
        if (::lstat(level->c_str(), &info) != 0) return os_failure_at(*level);
        if (!S_ISDIR(info.st_mode)) return fail(vantoria_core::Error::malformed(not_a_real_folder));
    }
    // Runs after the link checks, since realpath resolves links silently and its result would no
    // longer show them.
    MallocText canonical(::realpath(path.c_str(), nullptr));
    if (!canonical) return os_failure_at(path);
    return std::string(canonical.get());
}

Result<void> make_folders(const std::string& folder) {
    if (folder.find('\0') != std::string::npos)
        return fail(vantoria_core::messages::invalid_path_sentence);
    const bool absolute = folder.starts_with('/');
    // O_PATH is enough here: the descriptor serves only as the starting point for openat, mkdirat
    // and fstatat, and needs no read permission on the folder.
    UniqueFd level(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!level) return os_failure_at(absolute ? "/" : ".");
    const paths::Components parts = paths::components(folder);
    for (size_t i = 0; i < parts.names.size(); ++i) {
        auto next = enter_level(level.get(), std::string(parts.names[i]));
        // The prefix includes the name that failed: at i = 1 the error concerns the path made of
        // the first two names.
        if (!next) return fail(concerning(parts.prefix(i + 1), std::move(next).error()));
        // The parent stays open until its child has been opened from it; the assignment then
        // replaces it, so the walk holds on to one level at a time.
        level = std::move(next).value();
    }
    return {};
}

mode_t new_file_mode() {
    // The process's mask as the kernel reports it ("Umask:\t0022"); where it cannot be read, the
    // usual one. Asking umask(2) itself would change the mask for every other thread meanwhile.
    mode_t mask = 022;
    if (auto status = read_file("/proc/self/status", 64 * 1024)) {
        // The leading newline ties the match to the start of a line, and strtoul stops at the
        // newline after the octal digits.
        constexpr std::string_view field = "\nUmask:\t";
        if (size_t at = status->find(field); at != std::string::npos)
            mask =
                static_cast<mode_t>(std::strtoul(status->c_str() + at + field.size(), nullptr, 8));
    }
    // Clears the masked bits: 0666 with mask 022 gives 0644, and with 077 gives 0600.
    return 0666 & ~mask;
}

}  // namespace vantoria_core::files
