#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>

#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"
#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {
namespace {

namespace paths = vantoria_core::paths;

using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::UniqueFd;
using vantoria_core::files::real_folder_path;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::InstallOptions;
using vantoria_core::pipeline::ProgressCallback;
// The measurements' clock, which tests may move on.
using Clock = download_metrics::Clock;

constexpr const char* invalid_name = "Nome de pasta inválido.";
constexpr const char* nested_folders = "Escolha um destino separado da pasta de origem.";
constexpr const char* empty_source = "A pasta de origem está vazia.";
constexpr const char* too_big = "Biblioteca grande demais";
constexpr const char* folder_exists =
    "Já existe uma pasta com esse nome. Nesta prévia, escolha outra pasta de destino para "
    "preservar a instalação existente.";
constexpr const char* target_exists = "Arquivo de destino já existe.";
constexpr const char* special_target = "Destino contém link ou arquivo especial.";
constexpr const char* invalid_target = vantoria_core::messages::invalid_destination;
constexpr const char* source_changed = "Arquivo de origem alterado durante a cópia.";
constexpr const char* changed_on_open = "Arquivo de origem mudou durante a abertura.";
constexpr const char* source_replaced = "Arquivo de origem foi substituído.";
constexpr const char* source_grew = "Arquivo de origem cresceu durante a cópia.";
constexpr const char* source_shrank = "Arquivo de origem ficou incompleto durante a cópia.";
constexpr const char* copy_differs = "Falha na verificação da cópia.";
constexpr const char* changed_while_copied = "Origem alterada durante a cópia.";

constexpr auto report_interval = std::chrono::milliseconds(100);

bool valid_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

// What the copy's walk checks of each file against the first walk: its path (by a hash) and its
// size, 16 bytes a file.
struct Listed {
    std::uint64_t path_hash = 0;
    std::uint64_t size = 0;
};

// FNV-1a of a path.
std::uint64_t path_hash(std::string_view path) {
    std::uint64_t value = 14695981039346656037ull;
    for (unsigned char c : path) {
        value ^= c;
        value *= 1099511628211ull;
    }
    return value;
}

// What an installation learns from a first walk of the source, before it writes anything: the
// files as listed, their bytes, the names to try on the target volume and the files the
// indexing reads. A deque grows without moving what it holds, so its peak stays its size.
struct Survey {
    std::deque<Listed> files;
    std::uint64_t total = 0;
    NameCheck names;
    Inventory indexed;
};

// Walks the source in the order of the copy; a library folder being merged into learns which
// of its files are written.
Result<Survey> survey(const steps::FolderWalk& tree, const std::string& source,
                      Spellings* spellings) {
    Survey found;
    steps::SortedWalk walk = TRY(steps::SortedWalk::of(TRY(tree.root()), source));
    while (auto next = TRY(walk.next())) {
        const Entry& entry = *next;
        if (entry.size > std::numeric_limits<std::uint64_t>::max() - found.total)
            return fail(too_big);
        found.total += entry.size;
        found.files.push_back({path_hash(entry.path), entry.size});
        found.names.add(entry.path);
        if (spellings) {
            spellings->writes(entry.path);
            TRY(spellings->check(entry.path));
        }
        if (steps::is_indexed(entry.path)) found.indexed.push_back(std::move(*next));
    }
    if (found.files.empty()) return fail(empty_source);
    return found;
}

// The library folder under its guard; `compare` tells whether files found in it are compared
// with the source (merge) or refused.
struct LibraryFolder {
    Created guard;
    bool compare = false;
    bool made = false;  // by this call
};

// A folder that was there before is used as it stands, but for the temporary files an earlier
// run left behind when it was stopped: this run makes all of them anew.
Result<LibraryFolder> library_folder(const std::string& library, const InstallOptions& options) {
    struct stat st {};
    if (options.merge && ::stat(library.c_str(), &st) == 0) {
        TRY(real_folder_path(library));
        LibraryFolder existing{Created(library), true};
        existing.guard.keep = true;  // a folder that was there before is never removed
        TRY(steps::sweep_temporaries(library));
        return existing;
    }
    if (::mkdir(library.c_str(), 0777) != 0) {
        if (errno == EEXIST) return fail(folder_exists);
        return vantoria_core::os_failure_at(library);
    }
    LibraryFolder made{Created(library), options.merge, true};
    made.guard.keep = options.keep;
    return made;
}

bool same_time(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The source, still open, must have kept the size it was listed with and the modification
// time it had when it was opened.
Result<void> unchanged(int source, const struct stat& opened, std::uint64_t size) {
    struct stat now {};
    if (::fstat(source, &now) != 0) return os_failure();
    if (static_cast<std::uint64_t>(now.st_size) != size || !same_time(now, opened))
        return fail(changed_while_copied);
    return {};
}

// The source opened for its copy, checked against what was listed and what was examined.
struct OpenSource {
    UniqueFd file;
    struct stat opened {};
};

// The source file is reached through the folders of the source tree, never through a link.
Result<OpenSource> open_source(steps::FolderWalk& tree, const Entry& entry) {
    auto [folder, name] = TRY(tree.parent_of(entry.path));
    const int at = folder->fd.get();
    struct stat seen {};
    if (::fstatat(at, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
    if (!S_ISREG(seen.st_mode) || static_cast<std::uint64_t>(seen.st_size) != entry.size)
        return fail(source_changed);
    OpenSource source{
        UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))};
    if (!source.file) return os_failure();
    if (::fstat(source.file.get(), &source.opened) != 0) return os_failure();
    if (!S_ISREG(source.opened.st_mode) || source.opened.st_size != seen.st_size)
        return fail(changed_on_open);
    if (source.opened.st_dev != seen.st_dev || source.opened.st_ino != seen.st_ino)
        return fail(source_replaced);
    return source;
}

// Where a file of the library goes: its open folder (made where missing), its name there, and
// the paths of both for messages and guards.
struct Target {
    steps::SharedFolder folder;
    std::string name;
    std::string path;
    std::string parent;
};

// One installation's working state: the folders of both trees, the byte counts, the clocks and
// the buffers of the copy and the comparisons, made once for all files.
class Installer {
  public:
    Installer(steps::FolderWalk& source, std::string from, steps::FolderWalk library_tree,
              std::string library, steps::Batch batch, std::optional<Spellings> spellings,
              std::uint64_t total, const Control& control, const InstallOptions& options,
              const ProgressCallback& progress)
        : source_(source),
          from_(std::move(from)),
          library_tree_(std::move(library_tree)),
          batch_(std::move(batch)),
          library_(std::move(library)),
          spellings_(std::move(spellings)),
          total_(total),
          control_(control),
          options_(options),
          progress_(progress) {}

    // Copies one file; a failure of the system names the file it concerns.
    Result<void> install(const Entry& entry) {
        return vantoria_core::concerning(paths::join(library_, entry.path), install_file(entry));
    }
    // Flushes and moves into place every copy still waiting.
    Result<void> finish() { return vantoria_core::concerning(library_, batch_.settle()); }
    // The installed release's files that the copy left as they stood.
    std::vector<std::string> left() const {
        return spellings_ ? spellings_->left() : std::vector<std::string>{};
    }

  private:
    Result<void> install_file(const Entry& entry);
    // The source file opened for reading; a failure names it.
    Result<OpenSource> source_file(const Entry& entry) {
        return steps::naming(source_path(entry), open_source(source_, entry));
    }
    std::string source_path(const Entry& entry) const { return paths::join(from_, entry.path); }
    Result<Target> target_of(const Entry& entry);
    Result<bool> same_as_source(const Entry& entry, const Target& target);
    Result<void> copy(const Target& target, const Entry& entry, bool replacing);
    Result<bool> clone_in_place(const OpenSource& source, const Target& target, const Entry& entry);
    Result<bool> clone(const OpenSource& source, const Target& target, const std::string& name);
    bool may_clone(const OpenSource& source, const Target& target) const;
    void cloned(const Entry& entry);
    // The source's own check names the source; the other failures name the target (install).
    Result<void> still_as_listed(const OpenSource& source, const Entry& entry) const {
        return steps::naming(source_path(entry),
                             unchanged(source.file.get(), source.opened, entry.size));
    }
    Result<void> stream(int source, int copy, const Entry& entry);
    Result<void> write_unnamed(const OpenSource& source, const Target& target, const Entry& entry,
                               UniqueFd copy);
    Result<void> verify(int source, int copy, std::uint64_t size, const std::string& target);
    void report(const Entry& entry, const char* phase, double percent, std::uint64_t bytes,
                double speed);
    bool due() const { return download_metrics::now() - last_report_ >= report_interval; }
    double speed() const;
    double copied_percent(double when_empty) const {
        return total_ == 0 ? when_empty : static_cast<double>(done_) / total_ * 90;
    }

    steps::FolderWalk& source_;
    std::string from_;
    steps::FolderWalk library_tree_;
    steps::Batch batch_;
    std::string library_;
    // The spellings of the files found in the library folder, which are compared with the
    // source; none where existing files are refused.
    std::optional<Spellings> spellings_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    const Control& control_;
    const InstallOptions& options_;
    const ProgressCallback& progress_;
    steps::Copier copier_;
    steps::Comparer comparer_;
    // Pairs of devices (source, library folder) between which a clone was found impossible: the
    // files of the pair are copied without asking again.
    std::vector<std::pair<dev_t, dev_t>> cannot_clone_;
    // The mode every clone takes, as any new file created at the installation's start would.
    const mode_t new_file_mode_ = vantoria_core::files::new_file_mode();
    bool copying_ = false;  // whether the copy of a first file began
    // Whether new files may be cloned as unnamed files and linked under their names.
    bool unnamed_ = true;
    Clock::time_point started_{};
    Clock::time_point last_report_ = download_metrics::now();
};

void Installer::report(const Entry& entry, const char* phase, double percent, std::uint64_t bytes,
                       double speed) {
    last_report_ = download_metrics::now();
    if (progress_)
        progress_({vantoria_core::encoding::utf8_lossy(entry.path), phase, percent, bytes, total_,
                   speed});
}

double Installer::speed() const {
    double elapsed = std::chrono::duration<double>(download_metrics::now() - started_).count();
    return static_cast<double>(done_) / std::max(elapsed, 0.01);
}

Result<Target> Installer::target_of(const Entry& entry) {
    // A file of the earlier release spelled otherwise takes the new spelling first, and a file
    // or folder of it where the new one goes makes room.
    if (spellings_) TRY(spellings_->respell(entry.path, options_.backup));
    std::string path = paths::join(library_, entry.path);
    auto place = steps::parent_and_name(path);
    if (!place) return fail(invalid_target);
    auto [folder, name] = TRY(library_tree_.parent_of(entry.path));
    return Target{std::move(folder), std::move(name), std::move(path), std::move(place->parent)};
}

Result<void> Installer::install_file(const Entry& entry) {
    TRY(control_.checkpoint());
    Target target = TRY(target_of(entry));
    struct stat st {};
    if (::fstatat(target.folder->fd.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(steps::naming(special_target, target.path));
        if (!spellings_) return fail(target_exists);
        if (TRY(same_as_source(entry, target))) {
            // Kept as it is, it reads as a file the installation wrote.
            UniqueFd kept = TRY(steps::open_regular_in(target.folder->fd.get(), target.name));
            TRY(steps::give_new_file_mode(kept.get(), st));
            std::uint64_t bytes = done_ + entry.size;
            report(entry, "scan",
                   static_cast<double>(bytes) / std::max<std::uint64_t>(total_, 1) * 90, bytes, 0);
            done_ = bytes;
            return {};
        }
        if (options_.backup && paths::has_extension(entry.path, "nki"))
            TRY(steps::save_copy(target.path, TRY(steps::backup_path(*options_.backup, entry.path)),
                                 copier_));
        return copy(target, entry, true);
    }
    if (errno != ENOENT) return vantoria_core::os_failure_at(target.path);
    return copy(target, entry, false);
}

Result<bool> Installer::same_as_source(const Entry& entry, const Target& target) {
    OpenSource source = TRY(source_file(entry));
    UniqueFd existing = TRY(steps::open_regular_in(target.folder->fd.get(), target.name));
    return comparer_.same_content(source.file.get(), existing.get(), control_);
}

// A file that replaces another (`replacing`) is made under a temporary name and renamed over it;
// a new one is made unnamed and linked under its name where the volume and the batch allow:
// cloned and linked at once, or written and linked once the batch flushed it.
Result<void> Installer::copy(const Target& target, const Entry& entry, bool replacing) {
    OpenSource source = TRY(source_file(entry));
    if (!copying_) {
        copying_ = true;
        started_ = last_report_ = download_metrics::now();
    }
    if (!replacing && TRY(clone_in_place(source, target, entry))) return {};
    if (!replacing && !may_clone(source, target) && batch_.takes_unnamed())
        if (auto copy = TRY(steps::create_unnamed_in(target.folder->fd.get())))
            return write_unnamed(source, target, entry, std::move(*copy));
    const std::string name = steps::temporary_name(steps::copy_prefix);
    Temporary temporary(paths::join(target.parent, name));
    if (TRY(clone(source, target, name))) {
        TRY(control_.checkpoint());
        TRY(still_as_listed(source, entry));
        TRY(batch_.add(-1, target.folder, std::move(temporary), target.name, entry.size));
        cloned(entry);
        return {};
    }
    UniqueFd copy = TRY(steps::create_new_in(target.folder->fd.get(), name, O_RDWR));
    TRY(stream(source.file.get(), copy.get(), entry));
    TRY(still_as_listed(source, entry));
    TRY(verify(source.file.get(), copy.get(), entry.size, target.path));
    TRY(batch_.add(copy.get(), target.folder, std::move(temporary), target.name, entry.size));
    return steps::close_file(std::move(copy));
}

void Installer::cloned(const Entry& entry) {
    done_ += entry.size;
    if (due() || done_ == total_) report(entry, "copy", copied_percent(90), done_, speed());
}

// Whether clones were not found impossible between the two volumes already.
bool Installer::may_clone(const OpenSource& source, const Target& target) const {
    const std::pair devices{source.opened.st_dev, target.folder->device};
    return std::find(cannot_clone_.begin(), cannot_clone_.end(), devices) == cannot_clone_.end();
}

// The clone of a new file, made unnamed and linked under the target's name once it is complete
// and the source was found unchanged: no temporary name, no rename, and a stop at any moment
// leaves either nothing or the whole file. False, with nothing made, where the volumes cannot
// clone or the file system or kernel cannot make or link an unnamed file.
Result<bool> Installer::clone_in_place(const OpenSource& source, const Target& target,
                                       const Entry& entry) {
    if (!unnamed_ || !may_clone(source, target)) return false;
    const int folder = target.folder->fd.get();
    steps::UnnamedClone made = TRY(steps::clone_unnamed(source.file.get(), folder, new_file_mode_));
    using State = steps::UnnamedClone::State;
    if (made.state == State::cannot_clone)
        cannot_clone_.emplace_back(source.opened.st_dev, target.folder->device);
    if (made.state != State::made) {
        unnamed_ = made.state == State::cannot_clone;
        return false;
    }
    TRY(control_.checkpoint());
    TRY(still_as_listed(source, entry));
    if (!TRY(steps::link_unnamed(made.file.get(), folder, target.name))) {
        unnamed_ = false;
        return false;
    }
    batch_.linked(target.folder);
    cloned(entry);
    return true;
}

// A clone of the source as the new file `name` beside the target, unless clones were found
// impossible between the two volumes already.
Result<bool> Installer::clone(const OpenSource& source, const Target& target,
                              const std::string& name) {
    if (!may_clone(source, target)) return false;
    if (TRY(steps::clone_into(source.file.get(), target.folder->fd.get(), name, new_file_mode_)))
        return true;
    cannot_clone_.emplace_back(source.opened.st_dev, target.folder->device);
    return false;
}

// Copies the source into the new file `copy` block by block.
Result<void> Installer::stream(int source, int copy, const Entry& entry) {
    copier_.start_file();
    std::uint64_t copied = 0;
    for (;;) {
        TRY(control_.checkpoint());
        size_t n = TRY(copier_.block(source, copy));
        if (n == 0) break;
        copied += n;
        if (copied > entry.size) return fail(steps::naming(source_grew, source_path(entry)));
        done_ += n;
        if (due()) report(entry, "copy", copied_percent(0), done_, speed());
    }
    if (copied != entry.size) return fail(steps::naming(source_shrank, source_path(entry)));
    return {};
}

// A new file written as the unnamed file `copy` of the target's folder, read back and handed to
// the batch, which links it under its name once it is flushed.
Result<void> Installer::write_unnamed(const OpenSource& source, const Target& target,
                                      const Entry& entry, UniqueFd copy) {
    TRY(stream(source.file.get(), copy.get(), entry));
    TRY(still_as_listed(source, entry));
    TRY(verify(source.file.get(), copy.get(), entry.size, target.path));
    return batch_.add_unnamed(std::move(copy), target.folder, target.path, entry.size);
}

// Reads the written copy back and compares it with the source, which was found unchanged at
// the listed size, as many bytes as were copied. A copy that differs names its target.
Result<void> Installer::verify(int source, int copy, std::uint64_t size,
                               const std::string& target) {
    if (!TRY(comparer_.same_bytes(source, copy, size, control_)))
        return fail(steps::naming(copy_differs, target));
    return {};
}

// Installs the files of the source in the order of the survey, walking it again; each file is
// copied at the size it was listed with, and a file not listed, or listed files gone, fail.
// Where asked, the paths installed are kept in `installed`.
Result<void> copy_all(Installer& installer, const steps::FolderWalk& tree, const std::string& from,
                      const Survey& source, std::vector<std::string>* installed) {
    steps::SortedWalk walk = TRY(steps::SortedWalk::of(TRY(tree.root()), from));
    size_t at = 0;
    while (auto next = TRY(walk.next())) {
        Entry& entry = *next;
        if (at == source.files.size() || source.files[at].path_hash != path_hash(entry.path))
            return fail(steps::naming(source_changed, paths::join(from, entry.path)));
        entry.size = source.files[at++].size;
        TRY(installer.install(entry));
        if (installed) installed->push_back(std::move(entry.path));
    }
    if (at != source.files.size()) return fail(steps::naming(changed_while_copied, from));
    return {};
}

}  // namespace

Result<std::string> install_full(const std::string& source, const std::string& destination,
                                 const std::string& name,
                                 vantoria_core::pipeline::ControlHandle control,
                                 const InstallOptions& options, ProgressCallback progress,
                                 const std::function<void(const std::string&)>& installed) {
    if (!valid_name(name)) return fail(invalid_name);
    std::string from = TRY(real_folder_path(source));
    std::string library = paths::join(TRY(real_folder_path(destination)), name);
    if (paths::inside(library, from) || paths::inside(from, library)) return fail(nested_folders);
    TRY(control->checkpoint());

    steps::FolderWalk tree = TRY(steps::FolderWalk::open(from));
    LibraryFolder folder = TRY(library_folder(library, options));
    std::optional<Spellings> spellings;
    if (folder.compare)
        spellings.emplace(TRY(Spellings::of(
            library, std::unordered_set<std::string>(options.owned.begin(), options.owned.end()))));
    // Until the copy begins, a folder made here holds nothing.
    auto refused = [&](vantoria_core::Error error) -> Result<std::string> {
        folder.guard.keep = !folder.made;
        return std::unexpected(std::move(error));
    };
    auto surveyed = survey(tree, from, spellings ? &*spellings : nullptr);
    if (!surveyed) return refused(std::move(surveyed).error());
    Survey listed = std::move(surveyed).value();
    auto source_paths = [&](const std::function<void(std::string_view)>& each) -> Result<void> {
        steps::SortedWalk walk = TRY(steps::SortedWalk::of(TRY(tree.root()), from));
        while (auto next = TRY(walk.next()))
            each(next->path);
        return {};
    };
    if (auto accepted = listed.names.run(library, source_paths); !accepted)
        return refused(std::move(accepted).error());

    steps::FolderWalk library_tree =
        TRY(vantoria_core::concerning(library, steps::FolderWalk::make(library)));
    steps::Batch batch = TRY(vantoria_core::concerning(library, steps::Batch::open(library)));
    Installer installer(tree, from, std::move(library_tree), library, std::move(batch),
                        std::move(spellings), listed.total, *control, options, progress);
    std::vector<std::string> copied_paths;
    if (auto copied = copy_all(installer, tree, from, listed, installed ? &copied_paths : nullptr);
        !copied) {
        (void)installer.finish();  // the copies made so far stay, each complete
        return std::unexpected(std::move(copied).error());
    }
    TRY(installer.finish());
    TRY(vantoria_core::concerning(
        library,
        steps::index_entries(library, listed.indexed, listed.total, *control, options, progress)));
    TRY(control->checkpoint());
    folder.guard.keep = true;
    if (installed) {
        for (const std::string& path : copied_paths)
            installed(path);
        for (const std::string& path : installer.left())
            installed(path);
    }
    return library;
}

}  // namespace vantoria_desktop::transfer
