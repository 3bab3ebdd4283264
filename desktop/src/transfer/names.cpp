#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;

constexpr std::string_view probe_prefix = ".vt-probe-";
// The longest name that FAT, exFAT, NTFS, HFS+ and APFS all take, in characters (here ASCII).
constexpr size_t plain_length = 255;

// Whether every volume takes `name` as it is: ASCII letters, digits and the punctuation that
// FAT, exFAT and NTFS allow, not ending in a dot or a blank (which those drop).
bool plain(std::string_view name) {
    constexpr std::string_view punctuation = " !#$%&'()+,-.;=@[]^_`{}~";
    if (name.empty() || name.size() > plain_length || name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name) {
        bool letter_or_digit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letter_or_digit && punctuation.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The errors with which a file system refuses a name itself (FUSE's exFAT says the file does
// not exist, the kernel's FAT and exFAT call the argument invalid).
bool refused_name(int error) {
    return error == ENOENT || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

// The folder on which the volume holding `folder` is mounted: the highest folder above it on the
// same device.
std::string mount_point(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return folder;
    std::string point = folder;
    for (auto parent = paths::parent(point); parent && *parent != point;
         parent = paths::parent(point)) {
        struct stat above {};
        if (::stat(parent->c_str(), &above) != 0 || above.st_dev != st.st_dev) break;
        point = std::move(*parent);
    }
    return point;
}

// Whether the open probe folder takes a new file `name`; its failure names the library folder.
Result<bool> accepts(int probe, const std::string& name, const std::string& library) {
    UniqueFd file(
        ::openat(probe, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        // Two names that a case-insensitive volume takes for one.
        if (errno == EEXIST) return true;
        if (refused_name(errno)) return false;
        return os_failure_at(library);
    }
    if (::unlinkat(probe, name.c_str(), 0) != 0) return os_failure_at(library);
    return true;
}

std::string refusal(const std::string& library, std::string_view relative) {
    return "O disco de destino " + mount_point(library) + " não aceita o nome de arquivo “" +
           vantoria_core::encoding::utf8_lossy(relative) + "”.";
}

}  // namespace

void NameCheck::add(std::string_view relative) {
    for (std::string_view name : paths::components(relative).names)
        if (!plain(name) && noted_.emplace(name).second)
            trials_.emplace_back(std::string(name), std::string(relative));
}

Result<void> NameCheck::run(const std::string& library) const {
    if (trials_.empty()) return {};
    Created probe(paths::join(library, steps::temporary_name(probe_prefix)));
    if (::mkdir(probe.path.c_str(), 0700) != 0) return os_failure_at(library);
    UniqueFd folder(::open(probe.path.c_str(), steps::folder_flags));
    if (!folder) return os_failure_at(library);
    for (const auto& [name, relative] : trials_)
        if (!TRY(accepts(folder.get(), name, library))) return fail(refusal(library, relative));
    return {};
}

Result<void> check_names(const std::string& library,
                         const std::vector<std::string_view>& relatives) {
    NameCheck check;
    for (std::string_view relative : relatives)
        check.add(relative);
    return check.run(library);
}

}  // namespace vantoria_desktop::transfer
