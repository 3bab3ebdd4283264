#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_set>

#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::UniqueFd;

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
    return "O disco de destino "_tr + mount_point(library) + " não aceita o nome de arquivo “"_tr +
           vantoria_core::encoding::utf8_lossy(relative) + "”.";
}

uint64_t skeleton_hash(std::string_view relative) {
    return std::hash<std::string>{}(vantoria_core::casefold::skeleton(relative));
}

// The paths of one skeleton, tried in the order the installation meets them: each is made in a
// folder of the group's own below the probe folder (its folders first, which the volume may
// merge with earlier ones), a new file holding its number. A file the volume finds there
// already is an earlier path that it takes for the same name: its number names it.
Result<void> try_group(int probe, size_t group, const std::vector<std::string>& paths,
                       const std::string& library) {
    const std::string top = "g" + std::to_string(group);
    if (::mkdirat(probe, top.c_str(), 0700) != 0) return os_failure_at(library);
    UniqueFd at(::openat(probe, top.c_str(), steps::folder_flags));
    if (!at) return os_failure_at(library);
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto parts = paths::components(paths[i]).names;
        UniqueFd folder(::dup(at.get()));
        for (size_t level = 0; folder && level + 1 < parts.size(); ++level) {
            const std::string name(parts[level]);
            if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return os_failure_at(library);
            folder = UniqueFd(::openat(folder.get(), name.c_str(), steps::folder_flags));
        }
        if (!folder) return os_failure_at(library);
        const std::string leaf(parts.back());
        UniqueFd file(::openat(folder.get(), leaf.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file) {
            TRY(vantoria_core::concerning(library,
                                          vantoria_core::write_all(file.get(), std::to_string(i))));
            continue;
        }
        if (errno != EEXIST) return os_failure_at(library);
        UniqueFd earlier(::openat(folder.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!earlier) return os_failure_at(library);
        const std::string number =
            TRY(vantoria_core::concerning(library, vantoria_core::read_all(earlier.get(), 32)));
        const size_t first = std::min<size_t>(std::strtoull(number.c_str(), nullptr, 10), i);
        return fail(same_name_refusal(library, paths[first], paths[i]));
    }
    return {};
}

}  // namespace

std::string same_name_refusal(const std::string& library, std::string_view one,
                              std::string_view other) {
    return "O disco de destino " + mount_point(library) + " não distingue estes nomes: “" +
           vantoria_core::encoding::utf8_lossy(one) + "”, “" +
           vantoria_core::encoding::utf8_lossy(other) + "”";
}

void NameCheck::add(std::string_view relative) {
    for (std::string_view name : paths::components(relative).names)
        if (!plain(name) && noted_.emplace(name).second)
            trials_.emplace_back(std::string(name), std::string(relative));
    skeletons_.push_back(skeleton_hash(relative));
}

Result<std::map<std::string, std::vector<std::string>>> NameCheck::look_alikes(const Paths& again) {
    std::sort(skeletons_.begin(), skeletons_.end());
    std::unordered_set<uint64_t> shared;
    for (size_t i = 1; i < skeletons_.size(); ++i)
        if (skeletons_[i] == skeletons_[i - 1]) shared.insert(skeletons_[i]);
    skeletons_.clear();
    std::map<std::string, std::vector<std::string>> groups;
    if (shared.empty()) return groups;
    TRY(again([&](std::string_view relative) {
        if (shared.contains(skeleton_hash(relative)))
            groups[vantoria_core::casefold::skeleton(relative)].emplace_back(relative);
    }));
    std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
    return groups;
}

Result<void> NameCheck::run(const std::string& library, const Paths& again) {
    const auto groups = TRY(look_alikes(again));
    if (trials_.empty() && groups.empty()) return {};
    Created probe(paths::join(library, steps::temporary_name(steps::probe_prefix)));
    if (::mkdir(probe.path.c_str(), 0700) != 0) return os_failure_at(library);
    UniqueFd folder(::open(probe.path.c_str(), steps::folder_flags));
    if (!folder) return os_failure_at(library);
    for (const auto& [name, relative] : trials_)
        if (!TRY(accepts(folder.get(), name, library))) return fail(refusal(library, relative));
    size_t group = 0;
    for (const auto& [skeleton, relatives] : groups)
        TRY(try_group(folder.get(), group++, relatives, library));
    return {};
}

Result<void> check_names(const std::string& library,
                         const std::vector<std::string_view>& relatives) {
    NameCheck check;
    for (std::string_view relative : relatives)
        check.add(relative);
    return check.run(library, [&](const std::function<void(std::string_view)>& each) {
        for (std::string_view relative : relatives)
            each(relative);
        return Result<void>{};
    });
}

}  // namespace vantoria_desktop::transfer
