#pragma once
// Copying a library into place and indexing it for Kontakt, with their building blocks: folder
// checks, the inventory of a folder, guarded opens, comparison and copy-on-write clones of
// files, and the guards that remove what a failed operation created.
#include <sys/stat.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::transfer {

using vantoria_core::Result;

// Deepest folder level below the inventoried root, and the most entries a list may hold when a
// folder is entered.
inline constexpr unsigned max_depth = 64;
inline constexpr size_t max_entries = 2'000'000;

// A regular file found by `inventory`: its path relative to the root and its size.
struct Entry {
    std::string path;
    std::uint64_t size = 0;
    bool operator==(const Entry&) const = default;
};
using Inventory = std::vector<Entry>;

// Appends every regular file below `folder` to `list`, paths relative to `root`, in the order
// the file system lists them; links and special files are refused. A library is listed with
// inventory(root, root, empty list, 0). Entries appended before a failure stay in the list.
Result<void> inventory(const std::string& root, const std::string& folder, Inventory& list,
                       unsigned depth);

// The regular file at `path`, opened read-only without following a link.
Result<vantoria_core::UniqueFd> open_regular(const std::string& path);

// Whether both regular files hold the same bytes, compared in 1 MiB blocks with a checkpoint of
// the job before each block.
Result<bool> same_file(const std::string& a, const std::string& b,
                       const vantoria_core::pipeline::Control& control);

// Clones `source` into the new file `target` sharing its blocks, with the mode of any new file
// (0644 under the usual umask); false, with nothing created, when the file system cannot clone
// between the two.
Result<bool> clone_local(int source, const std::string& target);

// The entries that are instruments: first folder "instruments" and extension "nki" (both
// ignoring ASCII case), in inventory order.
std::vector<const Entry*> instruments(const Inventory& list);

// Removes a folder made by an operation, with everything in it, unless `keep` was set when the
// operation succeeded. Nothing is followed through links; failures are ignored.
struct Created {
    std::string path;
    bool keep = false;

    explicit Created(std::string folder) : path(std::move(folder)) {}
    Created(Created&& other) noexcept;
    Created& operator=(Created&&) = delete;
    Created(const Created&) = delete;
    ~Created();
};

// Removes a temporary file when released (also when it was moved into place already, which
// makes the removal fail harmlessly).
struct Temporary {
    std::string path;

    explicit Temporary(std::string file) : path(std::move(file)) {}
    Temporary(Temporary&& other) noexcept;
    Temporary& operator=(Temporary&&) = delete;
    Temporary(const Temporary&) = delete;
    ~Temporary();
};

// Whether the volume that holds the folder `library` accepts the names of `relatives`, the
// paths below it of the files an installation is about to write, and keeps them apart, before
// anything is written. Both are asked of the volume in a probe folder inside `library`, removed
// again. A name made only of characters that every volume accepts passes as it is; each other
// name (a folder's or a file's) is tried once as a new file. A refused name fails with "O disco
// de destino <its mount point> não aceita o nome de arquivo “<the first path holding it>”.".
// Paths that differ only in case, marks or normal form are made there side by side; two that
// the volume takes for one file, or a file and a folder that it takes for one name, fail with
// same_name_refusal (a folder named by the first path inside it).
Result<void> check_names(const std::string& library,
                         const std::vector<std::string_view>& relatives);

// "O disco de destino <mount point> não distingue estes nomes: “<one>”, “<other>”".
std::string same_name_refusal(const std::string& library, std::string_view one,
                              std::string_view other);

// check_names for a list met one path at a time: `add` notes the names that need a trial (each
// once, with the first path holding it) and a hash of each path's and each folder's skeleton, 8
// bytes a path; `run` tries the names in that order and, where paths or folders share a skeleton
// hash, meets the paths again through `again` to try those side by side.
class NameCheck {
  public:
    // Calls its argument with every path, in the order they were added.
    using Paths = std::function<Result<void>(const std::function<void(std::string_view)>&)>;
    // A path made in the probe folder: a file's, or a folder's (named by the first file in it).
    struct Trial {
        std::string path;
        bool folder = false;
        std::string named;  // the path a refusal names
    };

    void add(std::string_view relative);
    Result<void> run(const std::string& library, const Paths& again);

  private:
    // The files and folders of each skeleton that more than one of them has, where a file is
    // among them.
    Result<std::map<std::string, std::vector<Trial>>> look_alikes(const Paths& again);

    std::set<std::string, std::less<>> noted_;
    std::vector<std::pair<std::string, std::string>> trials_;  // name, first path holding it
    std::vector<std::uint64_t> skeletons_;
    std::unordered_set<std::string> folders_;  // those whose skeleton is noted
};

namespace steps {
class FolderWalk;
}

// The failure of an update that meets, where the new release puts a file or a folder, an item
// the installed release does not own; followed by the item's path.
inline constexpr const char* in_the_way_message =
    "Um item que não pertence à biblioteca está no lugar de um arquivo ou pasta da nova versão: ";

// The files of a library folder that an update meets: its regular files by their relative paths
// under Unicode case folding, the key by which samples are resolved, and the files the installed
// release owns, by the paths it gave them. A release that renames a file only by case would
// otherwise leave the earlier spelling beside the new one on a case-sensitive volume (two files
// of one name) and keep it on a case-insensitive one, where the new file goes into the old one's
// place and name. Only a file the installed release owns is ever renamed or removed: a file of
// the user's whose name differs only by case stays where the volume holds both, and where the
// volume takes the two names for one the update is refused before anything is written.
class Spellings {
  public:
    // The files of the library folder `library` as they are now (links and special files are
    // left out); `owned` the paths of the installed release's files.
    static Result<Spellings> of(const std::string& library, std::unordered_set<std::string> owned);
    // Notes that the installation writes `relative` too: a file it writes is never taken for
    // another spelling of the next, as a copy from a case-sensitive volume can hold two of them.
    // Every path is noted before the first check.
    void writes(const std::string& relative);
    Spellings(Spellings&&) noexcept;
    ~Spellings();

    // Before anything is written, for each path the installation writes: what stands in its way
    // must be the installed release's own. A file of the release where a folder of `relative` goes
    // now, or a folder of it where the file goes, is noted to go when `relative` is written; such
    // a file or folder that is not the release's (or holds files that are not) fails with
    // in_the_way_message and the item's path; a file of the user's that the volume finds under
    // `relative` (another spelling of it) fails with same_name_refusal, naming both.
    Result<void> check(const std::string& relative);
    // Makes room for `relative`, a file that an installation is about to write, as the check
    // planned, and makes it the one spelling of its path among the release's files: a file of
    // the installed release whose path differs from it only by case, or that the volume finds
    // under `relative`, is renamed to it when no file of that exact spelling is there (its bytes
    // are then compared or replaced as the file's own), and removed otherwise. An instrument (.nki)
    // that goes is first saved as `backup`/<its path> when `backup` is set and no copy is there
    // yet.
    Result<void> respell(const std::string& relative, const std::optional<std::string>& backup);
    // Whether a file of the installed release has the path `relative` in some spelling.
    bool holds(const std::string& relative) const;
    // Once every path was checked: the installed release's files that the installation leaves
    // as they stand (none of its paths is theirs in any spelling, nor needs their place), by
    // their paths, sorted. They stay the library's own.
    std::vector<std::string> left() const;

  private:
    Spellings(std::string library, std::unique_ptr<steps::FolderWalk> tree,
              std::unordered_set<std::string> owned);
    bool owns(const std::string& relative) const;
    std::optional<std::string> listed_as(const std::string& relative,
                                         const struct stat& found) const;
    std::optional<std::string> merged_with(const std::string& relative) const;
    void forget(const std::string& variant);
    Result<void> all_owned(vantoria_core::UniqueFd folder, const std::string& relative);
    Result<void> clear_the_way(const std::string& relative,
                               const std::optional<std::string>& backup);
    Result<void> remove_tree(vantoria_core::UniqueFd folder, const std::string& relative,
                             const std::optional<std::string>& backup);
    Result<void> remove(const std::string& variant, const std::optional<std::string>& backup);

    std::string library_;
    std::unique_ptr<steps::FolderWalk> tree_;
    std::unordered_set<std::string> owned_;
    std::unordered_map<std::string, std::vector<std::string>> by_folded_path_;
    // The files written that the library holds already by that exact path: only those can be
    // met as another path's spelling.
    std::unordered_set<std::string> written_;
    std::unordered_set<std::string> listed_;
    // The places the release's paths need that a file or folder of the installed release holds
    // now (by the release's path of the place), and the path of what goes.
    std::unordered_map<std::string, std::string> replaced_;
    // The installed release's files that the installation renames, replaces or removes.
    std::unordered_set<std::string> claimed_;
};

// Makes a library usable in Kontakt: a cache file (.nkc) beside every listed archive (.nkx,
// .nkr), then every listed instrument below Instruments rewritten (bank name when given, sample
// references into `library`, each verified), saved first under `options.backup` when set.
// Reports "index" progress from 90 up to below 99 percent. Returns success once every file it
// wrote is on disk under its name.
Result<void> index_files(const std::string& library, const Inventory& entries,
                         const vantoria_core::pipeline::Control& control,
                         const vantoria_core::pipeline::InstallOptions& options,
                         const vantoria_core::pipeline::ProgressCallback& progress);

// `index_files` over the files a download delivered, given by their paths relative to the
// library folder; each must be a regular file in a real folder. Temporary files that a stopped
// earlier run left in the library folder are removed first.
Result<void> index_download(const std::string& library, const std::vector<std::string>& paths,
                            vantoria_core::pipeline::ControlHandle control,
                            const vantoria_core::pipeline::InstallOptions& options,
                            vantoria_core::pipeline::ProgressCallback progress);

// Installs the library held in the local copy `source` as `destination`/`name`: every file is
// cloned or copied and verified into place, then the library is indexed. Returns the library
// folder. A library folder made here is removed on failure unless `options.keep` is set; one
// that existed (used only with `options.merge`) is never removed, but is first rid of the
// temporary files that a stopped earlier run left in it. Once the library is in place,
// `installed` is told each path of the library folder that the library owns: the files of the
// copy, and those of the installed release that the copy left as they stood.
Result<std::string> install_full(const std::string& source, const std::string& destination,
                                 const std::string& name,
                                 vantoria_core::pipeline::ControlHandle control,
                                 const vantoria_core::pipeline::InstallOptions& options,
                                 vantoria_core::pipeline::ProgressCallback progress,
                                 const std::function<void(const std::string&)>& installed = {});

}  // namespace vantoria_desktop::transfer
