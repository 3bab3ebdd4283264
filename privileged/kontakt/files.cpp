/*
 * Reads and replaces regular files at absolute paths, refusing links, special files and files with
 * several hard links. Each public call first goes through checked_path, which examines the folders
 * from the top down and then the target itself. A replacement compares the content before and
 * after a second path check, writes, and reads the result back; the first failing step ends it,
 * and folders already created stay.
 */
#include "privileged/kontakt/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"

namespace vantoria_privileged::kontakt {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;

constexpr const char* invalid_path = vantoria_core::messages::invalid_path_sentence;
constexpr const char* no_parent = vantoria_core::messages::invalid_folder;
constexpr const char* linked_folder = "Pasta contém link ou redirecionamento.";
constexpr const char* shared_file = "Arquivo compartilhado foi preservado.";
constexpr const char* special_target = "Destino contém link ou arquivo especial.";
constexpr const char* special_or_large = "Arquivo especial ou maior que o limite.";
constexpr const char* grew_past_limit = "Arquivo excedeu o limite.";
constexpr const char* changed_meanwhile = "Arquivo alterado por outro processo.";
constexpr const char* not_confirmed = "Gravação não confirmada.";

constexpr size_t read_chunk = 1 << 20;

// Makes sure one folder above the target is a real folder, creating it first when asked.
Result<void> check_folder(const std::string& folder, bool create) {
    struct stat st {};
    // stat follows links, so mkdir is not tried where a link already leads to something; the lstat
    // below then refuses that link.
    if (create && ::stat(folder.c_str(), &st) != 0 && ::mkdir(folder.c_str(), 0777) != 0)
        return os_failure_at(folder);
    if (::lstat(folder.c_str(), &st) != 0) return os_failure_at(folder);
    if (!S_ISDIR(st.st_mode)) return fail(linked_folder);
    return {};
}

// `safe`, giving the path in its normalised form (without "." parts or a trailing slash, so
// that no later call follows a final link because of a trailing slash).
Result<std::string> checked_path(const std::string& path, bool create) {
    // The system calls stop at a NUL, so they would act on a shorter path than the one checked
    // here.
    if (path.find('\0') != std::string::npos) return fail(invalid_path);
    namespace paths = vantoria_core::paths;
    const paths::Components parts = paths::components(path);
    if (!parts.absolute || paths::has_dot_segment(path, paths::DotSegments::parent))
        return fail(invalid_path);
    if (parts.names.empty()) return fail(no_parent);

    for (size_t depth = 0; depth < parts.names.size(); ++depth)
        TRY(check_folder(parts.prefix(depth), create));

    std::string target = parts.prefix(parts.names.size());
    struct stat st {};
    // A target that cannot be examined passes: replace may create it, and read reports the failure
    // when it opens it.
    if (::lstat(target.c_str(), &st) != 0) return target;
    if (!S_ISREG(st.st_mode)) return fail(special_target);
    // Another name shares this content, so the file is left alone.
    if (st.st_nlink > 1) return fail(shared_file);
    return target;
}

// Reads to the end of file, but never more than `cap` bytes.
Result<std::string> read_at_most(int fd, std::uint64_t cap, std::uint64_t expected) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(std::min<std::uint64_t>(expected + 1, cap)));
    while (bytes.size() < cap) {
        size_t want = static_cast<size_t>(std::min<std::uint64_t>(cap - bytes.size(), read_chunk));
        size_t old = bytes.size();
        bytes.resize(old + want);
        size_t n = TRY(vantoria_core::read_some(fd, bytes.data() + old, want));
        // A read may give less than asked; dropping the unused tail keeps the size equal to the
        // bytes received.
        bytes.resize(old + n);
        if (n == 0) break;
    }
    return bytes;
}

// The file's bytes when it can be examined with links followed, else nothing.
Result<std::optional<std::string>> current_content(const std::string& path) {
    struct stat st {};
    // Nothing is distinct from an empty string, so replace notices an empty file that appears
    // between its two looks.
    if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
    return std::optional<std::string>(TRY(read(path, replace_limit)));
}

}  // namespace

Result<void> safe(const std::string& path, bool create) {
    TRY(checked_path(path, create));
    return {};
}

Result<std::string> read(const std::string& path, std::uint64_t limit) {
    std::string target = TRY(checked_path(path, false));
    // O_NOFOLLOW refuses a link put at the target after the check, and O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure_at(target);
    struct stat st {};
    // Asks the open descriptor, so the answer concerns the file being read even if the path now
    // names another.
    if (::fstat(fd.get(), &st) != 0) return os_failure_at(target);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return fail(special_or_large);

    // One byte beyond the limit reveals growth during the read: with limit 10, an 11th byte means
    // failure. The largest limit stays as it is, since adding 1 would wrap to 0.
    std::uint64_t cap = limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
    std::string bytes = TRY(vantoria_core::concerning(
        target, read_at_most(fd.get(), cap, static_cast<std::uint64_t>(st.st_size))));
    if (bytes.size() > limit) return fail(grew_past_limit);
    return bytes;
}

Result<void> replace(const std::string& path, std::string_view bytes) {
    std::string target = TRY(checked_path(path, true));
    auto before = TRY(current_content(target));
    TRY(checked_path(target, false));
    auto now = TRY(current_content(target));
    if (before != now) return fail(changed_meanwhile);

    TRY(vantoria_core::account_storage::atomic(target, bytes, 0644));
    // A mismatch is only reported; the earlier content is not put back.
    if (TRY(read(target, replace_limit)) != bytes) return fail(not_confirmed);
    return {};
}

}  // namespace vantoria_privileged::kontakt
