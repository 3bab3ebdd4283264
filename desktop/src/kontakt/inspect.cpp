#include "desktop/src/kontakt/inspect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/discover.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/listing.hpp"

namespace vantoria_desktop::kontakt {

namespace {

namespace files = vantoria_core::files;
namespace paths = vantoria_core::paths;
namespace registration = vantoria_core::registration;
using vantoria_core::concerning;
using vantoria_core::fail;
using vantoria_core::os_failure_at;

constexpr int depth_limit = 5;

constexpr const char* single_nicnt_message = "A biblioteca precisa conter exatamente um NICNT.";
constexpr const char* not_found_message = "Pasta não encontrada.";
constexpr const char* no_nicnt_message = "Esta pasta não contém o NICNT de uma biblioteca.";
constexpr const char* deeper_message =
    "Esta pasta não é a pasta da biblioteca. Escolha a pasta onde ela foi encontrada";

// The NICNT files at the top of the open folder `fd` at `folder`, links and folders left out.
Result<size_t> count_top_nicnt(vantoria_core::UniqueFd fd, const std::string& folder) {
    size_t count = 0;
    auto counted =
        files::for_each_entry(std::move(fd), [&](int at, const dirent& entry) -> Result<void> {
            if (!vantoria_privileged::kontakt::has_nicnt_extension(entry.d_name)) return {};
            struct stat st {};
            if (::fstatat(at, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return os_failure_at(vantoria_core::paths::join(folder, entry.d_name));
            if (S_ISREG(st.st_mode)) ++count;
            return {};
        });
    TRY(concerning(folder, std::move(counted)));
    return count;
}

// The folders that hold the NICNT files found, in name order: those whose NICNT `ours` accepts
// when any does, else all of them; joined for a message.
std::string holding_folders(const std::vector<std::string>& nicnt_files, const LibraryTest& ours) {
    std::vector<std::string> all, accepted;
    for (const std::string& file : nicnt_files) {
        const std::string holder = paths::parent(file).value_or(file);
        if (std::find(all.begin(), all.end(), holder) != all.end()) continue;
        all.push_back(holder);
        auto hints = ours ? discover_in(holder) : std::nullopt;
        if (hints && ours(holder, *hints)) accepted.push_back(holder);
    }
    std::vector<std::string> named = accepted.empty() ? all : accepted;
    std::sort(named.begin(), named.end());
    std::string text;
    for (const std::string& holder : named)
        text += (text.empty() ? "" : ", ") + holder;
    return text;
}

}  // namespace

std::vector<std::string> top_nicnt(const std::string& folder) {
    std::vector<std::string> found;
    auto names = vantoria_privileged::kontakt::entry_names(folder);
    if (!names) return found;
    for (const std::string& entry : *names) {
        struct stat st {};
        if (vantoria_privileged::kontakt::has_nicnt_extension(entry) &&
            ::lstat(paths::join(folder, entry).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.push_back(entry);
    }
    return found;
}

Result<void> library_at_top(const std::string& folder, const LibraryTest& ours) {
    if (!files::present(folder)) return fail(naming(not_found_message, folder));
    auto canonical = files::real_folder_path(folder);
    if (!canonical) return fail(naming(canonical.error(), folder));
    vantoria_core::UniqueFd fd(
        ::open(canonical->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return os_failure_at(folder);
    const size_t at_top = TRY(count_top_nicnt(std::move(fd), folder));
    if (at_top == 1) return {};
    if (at_top > 1) return fail(naming(single_nicnt_message, folder));
    std::vector<std::string> deeper;
    TRY(find_nicnt(*canonical, 0, deeper));
    if (deeper.empty()) return fail(naming(no_nicnt_message, folder));
    return fail(naming(deeper_message, holding_folders(deeper, ours)));
}

Result<void> find_nicnt(const std::string& folder, int level, std::vector<std::string>& found) {
    if (level >= depth_limit) return {};
    vantoria_core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure_at(folder);
    return concerning(
        folder, files::for_each_entry(std::move(fd), [&](int, const dirent& entry) -> Result<void> {
            std::string path = vantoria_core::paths::join(folder, entry.d_name);
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) return os_failure_at(path);
            if (S_ISDIR(st.st_mode)) return find_nicnt(path, level + 1, found);
            if (!S_ISLNK(st.st_mode) &&
                vantoria_privileged::kontakt::has_nicnt_extension(entry.d_name))
                found.push_back(std::move(path));
            return {};
        }));
}

Result<std::string> nicnt_bytes(const std::string& folder) {
    // A library folder's own NICNT stands at its top; any found deeper then belongs to a library
    // the user put inside it.
    std::vector<std::string> found;
    if (const auto top = top_nicnt(folder); top.size() == 1)
        found.push_back(paths::join(folder, top.front()));
    else
        TRY(find_nicnt(folder, 0, found));
    if (found.size() != 1) return fail(naming(single_nicnt_message, folder));
    return concerning(found.front(),
                      vantoria_privileged::kontakt::read(found.front(), registration::nicnt_limit));
}

Result<registration::Metadata> inspect(const std::string& folder,
                                       const std::string& fallback_version) {
    std::string bytes = TRY(nicnt_bytes(folder));
    registration::Metadata record;
    auto xml = registration::extract(bytes);
    if (!xml) return fail(naming(std::move(xml).error(), folder));
    record.xml = std::move(*xml);
    registration::Hints hints = TRY(registration::parse(record.xml));
    record.name = std::move(hints.name);
    record.hu = std::move(hints.hu);
    record.jdx = std::move(hints.jdx);
    record.library = vantoria_core::encoding::utf8_lossy(folder);
    record.contentVersion = hints.content_version.value_or(fallback_version);
    record.hfs = TRY(vantoria_privileged::kontakt::hfs(folder));
    TRY(record.validate());
    return record;
}

}  // namespace vantoria_desktop::kontakt
