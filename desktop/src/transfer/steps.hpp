#pragma once
// File steps shared inside the transfer module: path pieces, folder creation that never follows
// a link, new files, saved copies and guarded replacements of finished files.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// files, rewritten instruments.
inline constexpr std::string_view copy_prefix = ".vt-copy-";
inline constexpr std::string_view cache_prefix = ".vt-cache-";
inline constexpr std::string_view index_prefix = ".vt-index-";

// `prefix` followed by a fresh UUID.
std::string temporary_name(std::string_view prefix);
// Whether `name` is one of this module's temporary names (a prefix above and a version-4 UUID
// in lower case, nothing more).
bool is_temporary_name(std::string_view name);

// Removes every regular file of a temporary name anywhere below `library`, as a stop of an
// earlier run left them behind: folders are entered one level at a time without following a
// link, links and other files are left alone, and so is the folder of moved-aside Kontakt files.
// Meant for the start of a run that continues or repeats one in the same library folder.
Result<void> sweep_temporaries(const std::string& library);

// The folder holding `path` and its final name; nothing when the path has no parent folder or
// no final name (a bare name, "/", a final "..", a NUL byte).
struct ParentAndName {
    std::string parent;
    std::string name;
};
std::optional<ParentAndName> parent_and_name(const std::string& path);

// `base` + "/" + `relative` (no second slash when `base` ends with one).
std::string join(const std::string& base, std::string_view relative);

// Whether `inner` is `outer` or lies below it, by whole components (both canonical).
bool inside(std::string_view inner, std::string_view outer);

// The extension of the last component, after its last "." unless that dot begins the name.
std::string_view extension(std::string_view path);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The folders of a tree reached one level at a time from its root, which is opened once: every
// level is opened relative to the one above without following a link, so a folder replaced by
// a link after the inventory is refused ("Arquivo de origem alterado durante a cópia.") wherever
// the link points. The chain of open folders is kept, so files of one folder share it.
class FolderWalk {
  public:
    static Result<FolderWalk> open(const std::string& root);

    // A second descriptor of the root folder.
    Result<vantoria_core::UniqueFd> root() const;
    // The open folder holding `relative` (a path of plain names below the root) and the file's
    // own name.
    Result<std::pair<int, std::string>> parent_of(const std::string& relative);

  private:
    explicit FolderWalk(vantoria_core::UniqueFd root) : root_(std::move(root)) {}
    vantoria_core::UniqueFd root_;
    std::vector<std::pair<std::string, vantoria_core::UniqueFd>> chain_;
};

// `inventory` of the open folder `folder` (taken over), whose path `path` names it in messages.
Result<void> inventory_of(vantoria_core::UniqueFd folder, const std::string& path, Inventory& list);

// Compares open files block by block through two buffers of its own, made once and reused for
// every comparison (fresh buffers per file would cost fresh pages of memory for every file).
class Comparer {
  public:
    Comparer() : left_(new char[block_size]), right_(new char[block_size]) {}

    // Whether the two open regular files hold the same bytes, read from their current offsets
    // in blocks with a checkpoint of the job before each block.
    Result<bool> same_content(int a, int b, const vantoria_core::pipeline::Control& control);

  private:
    std::unique_ptr<char[]> left_;
    std::unique_ptr<char[]> right_;
};

// Copies files block by block: in the kernel (copy_file_range) where the two files allow it,
// else by reads and writes through its own buffer. One copier serves many files in turn.
class Copier {
  public:
    Copier() : buffer_(new char[block_size]) {}

    // Called before the first block of every file.
    void start_file();
    // The next block of at most `block_size` bytes from the source's offset to the target's;
    // 0 at the end of the source.
    Result<size_t> block(int source, int target);

  private:
    Result<size_t> next_block(int source, int target);

    std::unique_ptr<char[]> buffer_;
    bool kernel_ = true;
    bool started_ = false;
};

// Finished files (copies, cache files, rewritten instruments) that wait to be flushed to disk
// and moved over their targets, in the order they were added. Write-back of each written file
// starts when it is added; the batch is settled when it has grown large and at the end: the
// volume is flushed as a whole (syncfs, which also reports a write-back failure of any file
// since the batch was opened), every file renamed over its target, and the volume flushed again
// for the renames (only that second flush when the batch holds clones alone). So writing and
// flushing overlap instead of waiting on one flush per file, and a settled batch is on disk with
// its renames. Files still pending when the batch is dropped are removed by their guards.
class Batch {
  public:
    // `folder`: a folder on the volume the copies are written to.
    static Result<Batch> open(const std::string& folder);

    // `written`: the copy's open descriptor, or -1 for a clone, whose data is already on disk.
    Result<void> add(int written, Temporary temporary, std::string target, std::uint64_t size);
    Result<void> settle();

  private:
    explicit Batch(vantoria_core::UniqueFd volume) : volume_(std::move(volume)) {}
    Result<void> sync() const;

    struct Pending {
        Temporary temporary;
        std::string target;
    };
    vantoria_core::UniqueFd volume_;
    std::vector<Pending> pending_;
    std::uint64_t bytes_ = 0;
    bool written_ = false;  // whether a pending copy was written (not cloned)
};

// A new file, write only, mode 0666 before the umask; nothing in its place may exist yet.
Result<vantoria_core::UniqueFd> create_new(const std::string& path);
// Closes the file, reporting a failure of the close itself.
Result<void> close_file(vantoria_core::UniqueFd file);

// backup/relative, its parent folders made and checked to be real folders ("Backup inválido"
// for a path without a parent folder).
Result<std::string> backup_path(const std::string& backup, const std::string& relative);

// Copies the regular file `source` into the new file `copy` and flushes it to disk.
Result<void> save_copy(const std::string& source, const std::string& copy, Copier& copier);

// Replaces `target` with `bytes` through a temporary file named `prefix` + a fresh UUID in the
// target's folder: written, then, after a last checkpoint of the job, handed to `batch`, which
// flushes it and moves it over the target with one rename. The job's pause or cancel thus takes
// effect before the target is replaced. The temporary file is removed on every failure.
Result<void> replace_file(const std::string& target, std::string_view bytes,
                          std::string_view prefix, const vantoria_core::pipeline::Control& control,
                          Batch& batch);

}  // namespace vantoria_desktop::transfer::steps
