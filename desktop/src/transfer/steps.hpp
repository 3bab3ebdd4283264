#pragma once
// File steps shared inside the transfer module: path pieces, folder creation that never follows
// a link, new files, saved copies and guarded replacements of finished files.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer::steps {

using vantoria_core::Result;

// Reads, copies and comparisons go in blocks of this size.
inline constexpr size_t block_size = 1 << 20;

using vantoria_core::files::not_a_real_folder;

// The temporary files this module writes beside their targets are named by one of these
// prefixes followed by a fresh version-4 UUID: copies of a library's files, Kontakt cache
// files, rewritten instruments; and the folder in which the volume is asked about names.
inline constexpr std::string_view copy_prefix = ".vt-copy-";
inline constexpr std::string_view cache_prefix = ".vt-cache-";
inline constexpr std::string_view index_prefix = ".vt-index-";
inline constexpr std::string_view probe_prefix = ".vt-probe-";

// `message` followed by the file or folder it concerns: "<message> (<path>)". A failure of the
// system that names its file already stays as it is.
vantoria_core::Error naming(vantoria_core::Error error, std::string_view path);
template <class T>
Result<T> naming(std::string_view path, Result<T> result) {
    if (result) return result;
    return vantoria_core::fail(naming(std::move(result).error(), path));
}

// `prefix` followed by a fresh UUID.
std::string temporary_name(std::string_view prefix);
// Whether `name` is one of this module's temporary names (a prefix above and a version-4 UUID
// in lower case, nothing more).
bool is_temporary_name(std::string_view name);

// Removes every regular file of a temporary name anywhere below `library`, and every probe
// folder with what it holds, as a stop of an earlier run left them behind: folders are entered one
// level at a time without following a link, links and other files are left alone, and so is the
// folder of moved-aside Kontakt files. Meant for the start of a run that continues or repeats one
// in the same library folder.
Result<void> sweep_temporaries(const std::string& library);

// The folder holding `path` and its final name; nothing when the path has no parent folder or
// no final name (a bare name, "/", a final "..", a NUL byte).
struct ParentAndName {
    std::string parent;
    std::string name;
};
std::optional<ParentAndName> parent_and_name(const std::string& path);

// An open folder (read-only, so that its file system can be flushed through it) and the device
// of that file system. Files that wait in a batch share the folder they will be moved in.
struct OpenFolder {
    vantoria_core::UniqueFd fd;
    dev_t device = 0;
};
using SharedFolder = std::shared_ptr<const OpenFolder>;

// How a folder is opened here: read-only, without following a link at its last component.
inline constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The folder `name` inside `at` (a descriptor, or AT_FDCWD for a path), opened with
// folder_flags.
Result<SharedFolder> open_folder(int at, const std::string& name);
// The open folder `fd`, taken over, with its device.
Result<SharedFolder> shared_folder(vantoria_core::UniqueFd fd);

// The folders of a tree reached one level at a time from its root, which is opened once: every
// level is opened relative to the one above without following a link, so a folder replaced by
// a link (or by anything but a folder) is refused wherever the link points. The chain of open
// folders is kept, so files of one folder share it and each folder is opened once while its
// files are handled in a row.
class FolderWalk {
  public:
    // A tree that was listed: a changed level fails with "Arquivo de origem alterado durante a
    // cópia.".
    static Result<FolderWalk> open(const std::string& root);
    // A tree whose folders must be real folders: a link or other file in a folder's place fails
    // with not_a_real_folder.
    static Result<FolderWalk> check(const std::string& root);
    // A tree being written: as check, and missing folders are made (mode 0777 less the umask).
    static Result<FolderWalk> make(const std::string& root);

    // A second descriptor of the root folder, and its path.
    Result<vantoria_core::UniqueFd> root() const;
    const std::string& path() const { return path_; }
    // The open folder holding `relative` (a path of plain names below the root) and the file's
    // own name.
    Result<std::pair<SharedFolder, std::string>> parent_of(const std::string& relative);

  private:
    FolderWalk(std::string path, SharedFolder root, const char* changed, bool make)
        : path_(std::move(path)), root_(std::move(root)), changed_(changed), make_(make) {}
    static Result<FolderWalk> start(const std::string& root, const char* changed, bool make);
    Result<SharedFolder> enter(const OpenFolder& parent, const std::string& name) const;

    std::string path_;
    SharedFolder root_;
    const char* changed_;
    bool make_;
    std::vector<std::pair<std::string, SharedFolder>> chain_;
};

// `inventory` of the open folder `folder` (taken over), whose path `path` names it in messages.
Result<void> inventory_of(vantoria_core::UniqueFd folder, const std::string& path, Inventory& list);
// The same listing with links and special files passed over: the regular files alone.
Result<void> regular_files_of(vantoria_core::UniqueFd folder, const std::string& path,
                              Inventory& list);

// The regular files of a tree in component order (each folder's entries by their names, byte by
// byte, a folder's files where its name falls), one at a time: only the names of the folders on
// the way to the current file are held, so a library of any size is walked in little memory.
// Links and special files are refused, as `inventory` refuses them, and so are more than
// max_depth levels and more than max_entries files.
class SortedWalk {
  public:
    // The walk of the open folder `root` (taken over), whose path `path` names it in messages.
    static Result<SortedWalk> of(vantoria_core::UniqueFd root, std::string path);
    // The next file, its path relative to the root; nothing after the last.
    Result<std::optional<Entry>> next();

  private:
    struct Level {
        vantoria_core::UniqueFd fd;
        std::string path;
        std::string relative;
        std::vector<std::string> names;
        size_t at = 0;
    };
    SortedWalk() = default;
    Result<void> enter(vantoria_core::UniqueFd fd, std::string path, std::string relative);

    std::vector<Level> levels_;
    size_t files_ = 0;
};

// Whether the indexing reads the file `relative`: an archive (.nkx, .nkr) or an instrument.
bool is_indexed(const std::string& relative);
// index_files over `entries`, which need hold only the files the indexing reads, of a library
// whose files hold `total` bytes (the byte count of its progress records).
Result<void> index_entries(const std::string& library, const Inventory& entries,
                           std::uint64_t total, const vantoria_core::pipeline::Control& control,
                           const vantoria_core::pipeline::InstallOptions& options,
                           const vantoria_core::pipeline::ProgressCallback& progress);

// Compares open files block by block through two buffers of its own, made once and reused for
// every comparison (fresh buffers per file would cost fresh pages of memory for every file).
class Comparer {
  public:
    Comparer() : left_(block_size), right_(block_size) {}

    // Whether the two open regular files hold the same bytes, read from their current offsets
    // in blocks with a checkpoint of the job before each block. The caller names the files in
    // a failure.
    Result<bool> same_content(int a, int b, const vantoria_core::pipeline::Control& control);
    // Whether the two open regular files, both known to hold `size` bytes, hold the same ones,
    // read from their starts (their offsets stay) in blocks with a checkpoint before each block.
    Result<bool> same_bytes(int a, int b, std::uint64_t size,
                            const vantoria_core::pipeline::Control& control);

  private:
    vantoria_core::IoBuffer left_;
    vantoria_core::IoBuffer right_;
};

// Copies files block by block: in the kernel (copy_file_range) where the two files allow it,
// else by reads and writes through its own buffer. One copier serves many files in turn.
class Copier {
  public:
    Copier() : buffer_(block_size) {}

    // Called before the first block of every file.
    void start_file();
    // The next block of at most `block_size` bytes from the source's offset to the target's;
    // 0 at the end of the source. Its failure cannot say which file it was: the caller names it.
    Result<size_t> block(int source, int target);

  private:
    Result<size_t> next_block(int source, int target);

    vantoria_core::IoBuffer buffer_;
    bool kernel_ = true;
    bool started_ = false;
};

// Finished files (copies, cache files, rewritten instruments) that wait to be flushed to disk
// and moved into place, in the order they were added. The batch is settled when it has grown
// large and at the end: every file system a pending file lies on is flushed as a whole (syncfs,
// which also reports a write-back failure of any file since the batch was opened), every
// temporary file renamed over its target inside its open folder and every unnamed file linked
// under its name there, and each file system flushed again for the renames and links (only that
// second flush when the batch holds clones alone). So the files are written together instead of
// waiting on one flush per file, no name ever stands for a file whose bytes are not on disk yet,
// and a settled batch is on disk with its names, also where a folder of the library is another
// volume mounted inside it. Files still pending when the batch is dropped are removed by their
// guards (an unnamed file goes with its descriptor). A failed rename or link names its target, a
// failed flush the library folder (it may concern any file written since the last one).
class Batch {
    struct Pending {
        SharedFolder folder;
        Temporary temporary;  // "" for an unnamed file
        std::string name;     // the target's name; an unnamed file's whole target path
        vantoria_core::UniqueFd unnamed;
    };

  public:
    // `folder`: the library folder, whose file system is flushed at every settle.
    static Result<Batch> open(const std::string& folder);

    // `written`: the copy's open descriptor, or -1 for a clone, whose data is already on disk.
    // The temporary file `temporary` lies in `folder` under its last name, and is moved over
    // `name` there.
    Result<void> add(int written, SharedFolder folder, Temporary temporary, std::string name,
                     std::uint64_t size);
    // Whether written copies may wait as unnamed files (O_TMPFILE): this kernel links a file by
    // its descriptor, and the process may hold enough files open for a batch of them.
    bool takes_unnamed() const { return unnamed_room_ > 0; }
    // `file`: a written copy, an unnamed file of `folder`, linked there under the last name of
    // `path`, its target, once it is flushed. A stop before leaves nothing of it behind: no
    // temporary name, no rename. The batch settles when it holds as many as the process may keep
    // open.
    Result<void> add_unnamed(vantoria_core::UniqueFd file, SharedFolder folder, std::string path,
                             std::uint64_t size);
    // Notes a file linked under its name in `folder` already, complete (a clone): the settle
    // flushes its file system with the renames.
    void linked(SharedFolder folder);
    Result<void> settle();

  private:
    Batch(SharedFolder volume, std::string folder, size_t unnamed_room)
        : folder_(std::move(folder)), unnamed_room_(unnamed_room) {
        volumes_.push_back(std::move(volume));
    }
    Result<void> added(bool written, std::uint64_t size);
    Result<void> place(Pending& item) const;
    Result<void> sync() const;
    void note_volume(const SharedFolder& folder);

    std::string folder_;
    size_t unnamed_room_ = 0;  // how many unnamed files may wait at once; 0: none
    size_t unnamed_ = 0;
    std::vector<SharedFolder> volumes_;  // one open folder of each file system written to
    std::vector<Pending> pending_;
    std::uint64_t bytes_ = 0;
    size_t folders_ = 0;    // the folders the pending files lie in, each counted once in a row
    bool written_ = false;  // whether a pending copy was written (not cloned)
    bool linked_ = false;   // whether a file was linked into place since the last settle
};

// The regular file `name` inside the open folder `folder` (AT_FDCWD: a path), opened
// read-only without following a link. This and the other steps given an open folder or file
// cannot say which file a failure concerns: their callers name it.
Result<vantoria_core::UniqueFd> open_regular_in(int folder, const std::string& name);

// Clones `source` into the new file `name` inside the open folder `folder`, as clone_local does;
// the clone takes `mode`, the mode of a new file (files::new_file_mode, which an installation
// reads once: it reads the process's status each time).
Result<bool> clone_into(int source, int folder, const std::string& name, mode_t mode);

// A clone of `source` made as an unnamed file of the open folder `folder` (O_TMPFILE), with the
// mode `mode` as clone_into gives it. Until link_unnamed names it, a stop of the process leaves
// nothing of it behind, so it needs no temporary name and no rename. `state` says whether it was
// made, or that the two volumes cannot clone, or that the folder's file system makes no unnamed
// files; nothing is left behind in either case.
struct UnnamedClone {
    enum class State { made, cannot_clone, no_unnamed_files } state = State::made;
    vantoria_core::UniqueFd file;
};
Result<UnnamedClone> clone_unnamed(int source, int folder, mode_t mode);
// Gives the unnamed file `file` the name `name` inside the open folder `folder`, where nothing may
// stand under that name yet; false, with nothing changed, when this kernel does not let this
// process link a file by its descriptor.
Result<bool> link_unnamed(int file, int folder, const std::string& name);

// Gives the open regular file `file`, examined as `st`, the mode of a file this process creates
// (0666 less the umask) where it has another: a file kept as it stands reads as a file the
// installation wrote. The caller names the file in a failure.
Result<void> give_new_file_mode(int file, const struct stat& st);

// A new file, write only, mode 0666 before the umask; nothing in its place may exist yet.
Result<vantoria_core::UniqueFd> create_new(const std::string& path);
// The same as the new file `name` inside the open folder `folder`, opened for `access`.
Result<vantoria_core::UniqueFd> create_new_in(int folder, const std::string& name,
                                              int access = O_WRONLY);
// A new unnamed file (O_TMPFILE) of the open folder `folder`, read-write, mode 0666 before the
// umask; nothing when the folder's file system makes no unnamed files.
Result<std::optional<vantoria_core::UniqueFd>> create_unnamed_in(int folder);
// Closes the file, reporting a failure of the close itself.
Result<void> close_file(vantoria_core::UniqueFd file);

// backup/relative, its parent folders made and checked to be real folders ("Backup inválido"
// for a path without a parent folder).
Result<std::string> backup_path(const std::string& backup, const std::string& relative);

// Copies the regular file `source` into the new file `copy` and flushes it to disk; a failure of
// the system names the source when it cannot be opened, else the copy.
Result<void> save_copy(const std::string& source, const std::string& copy, Copier& copier);

// Replaces the file `relative` below the root of `tree` with `bytes` through a temporary file
// named `prefix` + a fresh UUID in the target's folder: written, then, after a last checkpoint
// of the job, handed to `batch`, which flushes it and moves it over the target with one rename.
// The job's pause or cancel thus takes effect before the target is replaced. The temporary file
// is removed on every failure. A failure of the system names the target (or a folder on its way).
Result<void> replace_file(FolderWalk& tree, const std::string& relative, std::string_view bytes,
                          std::string_view prefix, const vantoria_core::pipeline::Control& control,
                          Batch& batch);

}  // namespace vantoria_desktop::transfer::steps
