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

// The file in a probe's folder that holds the folder's trial number; no path of a release has
// this name.
constexpr const char* folder_marker = ".vt-number";

uint64_t skeleton_hash(std::string_view relative) {
    return std::hash<std::string>{}(vantoria_core::casefold::skeleton(relative));
}

// The number written in the probe's file `name` in the open folder `at` (that of a folder: in its
// marker file), which an earlier trial made.
Result<size_t> number_of(int at, const std::string& name, const std::string& library) {
    UniqueFd earlier(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!earlier) return os_failure_at(library);
    struct stat st {};
    if (::fstat(earlier.get(), &st) != 0) return os_failure_at(library);
    if (S_ISDIR(st.st_mode)) return number_of(earlier.get(), folder_marker, library);
    const std::string number =
        TRY(vantoria_core::concerning(library, vantoria_core::read_all(earlier.get(), 32)));
    return std::strtoull(number.c_str(), nullptr, 10);
}

// A new file `name` in the open folder `at` holding the trial's number; false where the volume
// finds something of that name there already.
Result<bool> numbered(int at, const std::string& name, size_t number, const std::string& library) {
    UniqueFd file(
        ::openat(at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        if (errno == EEXIST) return false;
        return os_failure_at(library);
    }
    TRY(vantoria_core::concerning(library,
                                  vantoria_core::write_all(file.get(), std::to_string(number))));
    return true;
}

// The trials of one skeleton, made in the order the installation meets them, each in a folder
// of the group's own below the probe folder (its folders first, which the volume may merge with
// earlier ones): a file holding its number, or a folder holding a marker file with it. A file
// where a folder goes, or something where a file goes, is an earlier trial that the volume
// takes for the same name: its number names it. Folders the volume merges are no clash.
Result<void> try_group(int probe, size_t group, const std::vector<NameCheck::Trial>& trials,
                       const std::string& library) {
    const std::string top = "g" + std::to_string(group);
    if (::mkdirat(probe, top.c_str(), 0700) != 0) return os_failure_at(library);
    UniqueFd at(::openat(probe, top.c_str(), steps::folder_flags));
    if (!at) return os_failure_at(library);
    auto clash = [&](size_t first, size_t i) {
        return fail(same_name_refusal(library, trials[std::min(first, i)].named,
                                      trials[std::max(first, i)].named));
    };
    for (size_t i = 0; i < trials.size(); ++i) {
        const auto parts = paths::components(trials[i].path).names;
        const size_t folders = trials[i].folder ? parts.size() : parts.size() - 1;
        UniqueFd folder(::dup(at.get()));
        if (!folder) return os_failure_at(library);
        for (size_t level = 0; level < folders; ++level) {
            const std::string name(parts[level]);
            if (::mkdirat(folder.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                return os_failure_at(library);
            UniqueFd next(::openat(folder.get(), name.c_str(), steps::folder_flags));
            if (!next && errno == ENOTDIR)
                return clash(TRY(number_of(folder.get(), name, library)), i);
            if (!next) return os_failure_at(library);
            folder = std::move(next);
        }
        if (trials[i].folder) {
            TRY(numbered(folder.get(), folder_marker, i, library));
            continue;
        }
        const std::string leaf(parts.back());
        if (!TRY(numbered(folder.get(), leaf, i, library)))
            return clash(TRY(number_of(folder.get(), leaf, library)), i);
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
    // Each folder once, as a file of its skeleton could clash with it.
    for (size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1))
        if (folders_.emplace(relative.substr(0, slash)).second)
            skeletons_.push_back(skeleton_hash(relative.substr(0, slash)));
}

Result<std::map<std::string, std::vector<NameCheck::Trial>>> NameCheck::look_alikes(
    const Paths& again) {
    std::sort(skeletons_.begin(), skeletons_.end());
    std::unordered_set<uint64_t> shared;
    for (size_t i = 1; i < skeletons_.size(); ++i)
        if (skeletons_[i] == skeletons_[i - 1]) shared.insert(skeletons_[i]);
    skeletons_.clear();
    folders_.clear();
    std::map<std::string, std::vector<Trial>> groups;
    if (shared.empty()) return groups;
    std::set<std::string, std::less<>> folders;
    TRY(again([&](std::string_view relative) {
        if (shared.contains(skeleton_hash(relative)))
            groups[vantoria_core::casefold::skeleton(relative)].push_back(
                {std::string(relative), false, std::string(relative)});
        for (size_t slash = relative.find('/'); slash != std::string_view::npos;
             slash = relative.find('/', slash + 1)) {
            const std::string_view folder = relative.substr(0, slash);
            if (shared.contains(skeleton_hash(folder)) && folders.emplace(folder).second)
                groups[vantoria_core::casefold::skeleton(folder)].push_back(
                    {std::string(folder), true, std::string(relative)});
        }
    }));
    // Folders alone never clash: the volume may merge them.
    std::erase_if(groups, [](const auto& group) {
        return group.second.size() < 2 ||
               std::all_of(group.second.begin(), group.second.end(),
                           [](const Trial& trial) { return trial.folder; });
    });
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
    for (const auto& [skeleton, trials] : groups)
        TRY(try_group(folder.get(), group++, trials, library));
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
