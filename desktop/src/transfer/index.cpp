#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/src/archive/file.hpp"
#include "core/src/banks/banks.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/files/files.hpp"
#include "core/src/indexing/rewrite.hpp"
#include "core/src/nkc/nkc.hpp"
#include "core/src/paths/paths.hpp"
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

constexpr const char* instrument_too_large = "NKI maior que o limite suportado.";
constexpr std::uint64_t max_instrument_size = vantoria_core::banks::max_instrument_size;

// The "index" record of one file; the byte counts always give the whole list.
struct Reporter {
    const ProgressCallback& progress;
    std::uint64_t total = 0;

    void operator()(const std::string& path, double percent) const {
        if (progress)
            progress(
                {vantoria_core::encoding::utf8_lossy(path), "index", percent, total, total, 0});
    }
};

Result<std::string> build_cache(const std::string& archive, bool tree, const Control& control) {
    vantoria_core::archive::DescriptorFile file(TRY(open_regular(archive)));
    auto checkpoint = [&control] { return control.checkpoint(); };
    return tree ? vantoria_core::nkc::build_nkr(file, checkpoint)
                : vantoria_core::nkc::build(file, checkpoint);
}

// Whether the file at `path` exists (links followed) and holds exactly `bytes`. A link or
// special file under that name is refused.
Result<bool> holds(const std::string& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    UniqueFd file = TRY(open_regular(path));
    if (::fstat(file.get(), &st) != 0) return vantoria_core::os_failure_at(path);
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
    std::string current(bytes.size(), '\0');
    TRY(vantoria_core::concerning(
        path, vantoria_core::read_exactly(file.get(), current.data(), current.size())));
    if (current != bytes) return false;
    // Kept as it is, it reads as a file the indexing wrote.
    TRY(vantoria_core::concerning(path, steps::give_new_file_mode(file.get(), st)));
    return true;
}

// What the indexing writes goes through one batch on the library's volume; saved copies of
// instruments through one copier.
struct Writes {
    steps::FolderWalk tree;
    steps::Batch batch;
    steps::Copier copier;
};

Result<void> index_archive(const std::string& library, const Entry& entry, const Control& control,
                           const Reporter& report, Writes& writes) {
    TRY(control.checkpoint());
    report(entry.path, 90);
    std::string archive = paths::join(library, entry.path);
    std::string bytes = TRY(build_cache(archive, paths::has_extension(entry.path, "nkr"), control));
    std::string cache =
        entry.path.substr(0, entry.path.size() - paths::extension(entry.path).size()) + "nkc";
    if (TRY(holds(paths::join(library, cache), bytes))) return {};
    return steps::replace_file(writes.tree, cache, bytes, steps::cache_prefix, control,
                               writes.batch);
}

// The library's walk, made at the first instrument's rewrite and kept for the others, with the
// archive directories read meanwhile: the indexing adds no file to the library, so each
// instrument resolves as a walk of its own would. A backup folder inside the library is the
// exception: its new copies are files that the next walk would meet, so the walk is then made
// again.
class Samples {
  public:
    explicit Samples(const std::string& library) : shared_(library) {
        std::unique_ptr<char, decltype(&std::free)> root(::realpath(library.c_str(), nullptr),
                                                         &std::free);
        if (root) root_ = root.get();
    }

    vantoria_core::indexing::SharedLibrary& library() { return shared_; }

    void added(const std::string& file) {
        std::unique_ptr<char, decltype(&std::free)> path(::realpath(file.c_str(), nullptr),
                                                         &std::free);
        if (!path || root_.empty()) return;
        if (paths::inside(path.get(), root_)) shared_.forget();
    }

  private:
    vantoria_core::indexing::SharedLibrary shared_;
    std::string root_;
};

// Saves the instrument as `backup`/`relative` unless a copy is there already: the first saved
// copy survives later runs.
Result<void> back_up(const std::string& backup, const std::string& instrument,
                     const std::string& relative, Samples& samples, steps::Copier& copier) {
    std::string copy = TRY(steps::backup_path(backup, relative));
    struct stat st {};
    if (::stat(copy.c_str(), &st) == 0) return {};
    TRY(steps::save_copy(instrument, copy, copier));
    samples.added(copy);
    return {};
}

// The whole instrument, refused when it grew past the limit since it was listed, in a buffer
// that starts on a page boundary. Room for one byte more than listed is made at once, so that
// a file of the listed size is read without moving its bytes; one that grew since is read on
// in blocks.
struct Instrument {
    vantoria_core::IoBuffer buffer;
    size_t size = 0;
    std::string_view bytes() const { return buffer.first(size); }
};

Result<Instrument> read_instrument(const std::string& path, std::uint64_t expected) {
    UniqueFd file = TRY(open_regular(path));
    Instrument read{vantoria_core::IoBuffer(static_cast<size_t>(expected) + 1)};
    for (;;) {
        if (read.size == read.buffer.size()) {
            vantoria_core::IoBuffer larger(read.size + steps::block_size);
            std::memcpy(larger.data(), read.buffer.data(), read.size);
            read.buffer = std::move(larger);
        }
        size_t n = TRY(vantoria_core::read_some(file.get(), read.buffer.data() + read.size,
                                                read.buffer.size() - read.size));
        if (n == 0) return read;
        read.size += n;
        if (read.size > max_instrument_size) return fail(instrument_too_large);
    }
}

Result<void> index_instrument(const std::string& library, Samples& samples, const Entry& entry,
                              double percent, const Control& control, const InstallOptions& options,
                              const Reporter& report, Writes& writes) {
    TRY(control.checkpoint());
    report(entry.path, percent);
    if (entry.size > max_instrument_size) return fail(instrument_too_large);
    std::string instrument = paths::join(library, entry.path);
    if (options.backup)
        TRY(back_up(*options.backup, instrument, entry.path, samples, writes.copier));
    Instrument read = TRY(read_instrument(instrument, entry.size));
    std::string_view bytes = read.bytes();
    std::string patched;
    if (options.bank) bytes = patched = TRY(vantoria_core::banks::patch(bytes, *options.bank));
    std::string rewritten =
        TRY(vantoria_core::indexing::rewrite(bytes, samples.library(), entry.path));
    TRY(control.checkpoint());
    // Always written, also when nothing changed, so every instrument ends in the same state.
    return steps::replace_file(writes.tree, entry.path, rewritten, steps::index_prefix, control,
                               writes.batch);
}

Result<void> index_phases(const std::string& library, const Inventory& entries,
                          const Control& control, const InstallOptions& options,
                          const Reporter& report, Writes& writes) {
    // A failure of the system, or an ambiguous sample, names the file it concerns.
    auto file = [&](const Entry& entry) { return paths::join(library, entry.path); };
    for (const auto& entry : entries)
        if (paths::has_extension(entry.path, "nkx") || paths::has_extension(entry.path, "nkr"))
            TRY(vantoria_core::concerning(file(entry),
                                          index_archive(library, entry, control, report, writes)));
    // The instruments' resolution walks the library as the cache files left it.
    TRY(vantoria_core::concerning(library, writes.batch.settle()));

    auto subset = instruments(entries);
    Samples samples(library);
    for (size_t i = 0; i < subset.size(); ++i) {
        double percent = 90 + 9.0 * static_cast<double>(i) / static_cast<double>(subset.size());
        TRY(vantoria_core::concerning(
            file(*subset[i]), index_instrument(library, samples, *subset[i], percent, control,
                                               options, report, writes)));
    }
    return vantoria_core::concerning(library, writes.batch.settle());
}

// A delivered file, reached through the real folders of the library folder.
Result<Entry> listed_entry(steps::FolderWalk& library, const std::string& relative) {
    auto [folder, name] = TRY(library.parent_of(relative));
    UniqueFd open = TRY(steps::open_regular_in(folder->fd.get(), name));
    struct stat st {};
    if (::fstat(open.get(), &st) != 0) return os_failure();
    return Entry{relative, static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

bool steps::is_indexed(const std::string& relative) {
    return paths::has_extension(relative, "nkx") || paths::has_extension(relative, "nkr") ||
           paths::is_instrument(relative);
}

Result<void> index_files(const std::string& library, const Inventory& entries,
                         const Control& control, const InstallOptions& options,
                         const ProgressCallback& progress) {
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += entry.size;
    return steps::index_entries(library, entries, total, control, options, progress);
}

Result<void> steps::index_entries(const std::string& library, const Inventory& entries,
                                  std::uint64_t total, const Control& control,
                                  const InstallOptions& options, const ProgressCallback& progress) {
    Reporter report{progress, total};
    Writes writes{TRY(steps::FolderWalk::check(library)), TRY(steps::Batch::open(library)), {}};
    auto done = index_phases(library, entries, control, options, report, writes);
    // Files finished before a failure or a cancel go into place, each complete; success is
    // returned only once the last rename is on disk.
    if (!done) (void)writes.batch.settle();
    return done;
}

Result<void> index_download(const std::string& library, const std::vector<std::string>& paths,
                            vantoria_core::pipeline::ControlHandle control,
                            const InstallOptions& options, ProgressCallback progress) {
    std::string folder = TRY(real_folder_path(library));
    // A download continued or repeated into this folder makes its own temporary files anew.
    TRY(steps::sweep_temporaries(folder));
    steps::FolderWalk tree = TRY(steps::FolderWalk::check(folder));
    Inventory entries;
    for (const auto& relative : paths)
        entries.push_back(TRY(vantoria_core::concerning(paths::join(folder, relative),
                                                        listed_entry(tree, relative))));
    return index_files(folder, entries, *control, options, progress);
}

}  // namespace vantoria_desktop::transfer
