// The library download: the signed manifest, the selection of files, the receipt written before
// any library file, then per file: keep it when already in place, else resume its hidden partial
// file block by block (each block written and read back into the file's digest while the next
// one arrives), flush it, check its digest and rename it into place (small files are flushed and
// renamed in batches).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>
#include <unordered_set>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/casefold/casefold.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"
#include "desktop/src/central/blocks.hpp"
#include "desktop/src/central/download.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/central/partial_writer.hpp"
#include "desktop/src/central/records.hpp"
#include "desktop/src/download_metrics/download_metrics.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;
using vantoria_core::flush;
using vantoria_core::read_some;
using vantoria_core::UniqueFd;
using vantoria_core::write_all;
using vantoria_core::paths::join;
namespace files = vantoria_core::files;
namespace paths = vantoria_core::paths;
namespace metrics = download_metrics;

constexpr size_t digest_piece = 1024 * 1024;
constexpr auto record_interval = std::chrono::milliseconds(100);
constexpr const char* reserved_name_message = "Nome reservado no manifesto";
constexpr const char* file_and_folder_message = "Arquivo e pasta com o mesmo nome no manifesto";

// The folder that holds `path`.
Result<std::string> folder_of(const std::string& path) {
    auto parent = paths::parent(path);
    if (!parent) return fail(vantoria_core::messages::invalid_folder);
    return std::move(*parent);
}

// A folder made with its ancestors, each level created inside the one above without following a
// link, and then checked to be a real folder all the way up.
Result<void> real_folder(const std::string& path) {
    TRY(files::make_folders(path));
    TRY(files::real_folder_path(path));
    return {};
}

double share(uint64_t part, uint64_t total) {
    return static_cast<double>(part) / static_cast<double>(std::max<uint64_t>(total, 1)) * 85;
}

Json read_json_or_null(const std::string& path) {
    auto fd = cache_file(path, false);
    if (!fd) return nullptr;
    auto content = vantoria_core::read_all(fd->get(), max_record_bytes);
    if (!content) return nullptr;
    auto value = parse_record(*content);
    return value ? std::move(*value) : Json(nullptr);
}

// Copies the instrument at `source` to `backup`, unless a copy stands there already.
Result<void> back_up(const std::string& source, const std::string& backup) {
    TRY(real_folder(TRY(folder_of(backup))));
    if (files::present(backup)) return {};
    UniqueFd in = TRY(vantoria_core::concerning(source, cache_file(source, false)));
    UniqueFd out(
        ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return vantoria_core::os_failure_at(backup);
    vantoria_core::IoBuffer buffer(digest_piece);
    for (;;) {
        size_t n = TRY(
            vantoria_core::concerning(source, read_some(in.get(), buffer.data(), buffer.size())));
        if (n == 0) break;
        TRY(vantoria_core::concerning(backup, write_all(out.get(), buffer.first(n))));
    }
    return vantoria_core::concerning(backup, flush(out.get()));
}

// What one call works on, besides the client.
struct Run {
    uint32_t product;
    std::string installation;
    std::string target;
    const Json& manifest;
    const Control& control;
    const ProgressCallback& progress;
    uint64_t total = 0;
    uint64_t done = 0;
    uint64_t received = 0;
    metrics::Clock::time_point start;
    // The partial file of each selected entry, named in manifest order.
    PartialNames partials{product};
    // The folder of the last file, made and checked to be a real folder in this call: the files
    // of one folder follow one another, and each would walk its ancestors again.
    std::string checked_folder{};
    // The speed counts the bytes received since the clock started at the request of the first
    // block after the start or the last resume: the time before it and paused time are not
    // transfer time.
    bool measuring = false;
    uint64_t resumes_seen = 0;

    void start_clock_unless_running() {
        uint64_t resumes = control.resumes();
        if (measuring && resumes == resumes_seen) return;
        measuring = true;
        resumes_seen = resumes;
        start = metrics::now();
        received = 0;
    }
    // The speed after `bytes` more arrived; 0 (not yet known) when a pause came in between.
    double count(uint64_t bytes) {
        if (control.resumes() != resumes_seen) {
            measuring = false;
            return 0;
        }
        received += bytes;
        return static_cast<double>(received) / std::max(metrics::seconds_since(start), 0.01);
    }

    void report(Progress record) const {
        if (progress) progress(std::move(record));
    }
    // A block written to the partial file of `path` and read back (or, without a length, the
    // bytes it held already read back): counted, timed and reported.
    void written(const std::string& path, const std::optional<PartialWriter::Written>& block) {
        if (!block) return;
        metrics::add(metrics::file_verification, block->read_seconds);
        if (block->length == 0) return;
        metrics::add(metrics::disk_write, block->write_seconds);
        metrics::block(block->binary, block->length);
        done += block->length;
        double speed = count(block->length);
        report({.file = path,
                .phase = "download",
                .percent = share(done, total),
                .bytes = done,
                .total = total,
                .speed = speed});
    }
    // The "verify-cache" records of a file's digest; `before` is the share of earlier files.
    std::function<void(uint64_t)> verify_records(const std::string& path, uint64_t size,
                                                 uint64_t before) const {
        return [this, path, size, before](uint64_t hashed) {
            report({.file = path,
                    .phase = "verify-cache",
                    .percent = share(before + std::min(size, hashed), total),
                    .bytes = hashed,
                    .total = size});
        };
    }
    // The digest of a file with "verify-cache" records.
    Result<Digest> verify(const std::string& file, const std::string& path, uint64_t size,
                          uint64_t before) const {
        return digest_file(file, control, verify_records(path, size, before));
    }
};

// A file whose bytes are all in its partial file, waiting for its flush, digest and rename.
struct Fetched {
    UniqueFd out;
    std::string partial;
    std::string file;
    std::string path;
    uint64_t size;
    std::string sha256;
    Digest read_back;  // of the bytes read back from the partial file as they were written
};

// A file kept in place takes the mode of a file the download writes.
Result<void> give_new_file_mode(const std::string& file) {
    UniqueFd kept = TRY(vantoria_core::concerning(file, cache_file(file, false)));
    struct stat info;
    if (::fstat(kept.get(), &info) != 0) return vantoria_core::os_failure_at(file);
    if ((info.st_mode & 07777) == files::new_file_mode()) return {};
    if (::fchmod(kept.get(), files::new_file_mode()) != 0)
        return vantoria_core::os_failure_at(file);
    return {};
}

// A file's download up to its flush: nothing when it is already in place, else its partial file
// with every byte of it written.
Result<std::optional<Fetched>> fetch_file(Client& client, Run& run, const Json& entry,
                                          uint64_t number, const std::optional<std::string>& backup,
                                          transfer::Spellings& spellings) {
    const std::string& path = entry["path"].get_ref<const std::string&>();
    uint64_t size = entry["size"].get<uint64_t>();
    std::string file = join(run.target, path);
    if (!entry.contains("sha256") || !entry["sha256"].is_string()) return fail("Hash ausente");
    if (!is_sha256_text(entry["sha256"])) return fail("Hash inválido");
    const std::string& sha256 = entry["sha256"].get_ref<const std::string&>();
    std::string folder = TRY(folder_of(file));
    std::string partial = run.partials.next(folder, sha256);
    // The library folder is made once, at the start: one that went away meanwhile (the user
    // moved it) is not made anew under its old name.
    if (!files::exists(run.target)) return fail(vantoria_core::Error::os(ENOENT, run.target));
    // A file of the earlier release spelled otherwise takes the new spelling before it is
    // compared (a file kept in place is kept under the new release's name), and a file or
    // folder of it where the new one goes makes room.
    TRY(spellings.respell(path, backup));
    if (folder != run.checked_folder) {
        TRY(real_folder(folder));
        run.checked_folder = folder;
    }

    bool present = files::exists(file);
    if (present) {
        Digest digest = TRY(run.verify(file, path, size, run.done));
        if (digest.bytes == size && digest.sha256 == sha256) {
            TRY(give_new_file_mode(file));
            run.done += size;
            return std::nullopt;
        }
    }
    if (present) {
        TRY(cache_file(file, false));
        if (backup && paths::has_extension(path, "nki")) TRY(back_up(file, join(*backup, path)));
    }
    uint64_t offset = 0;
    struct stat info;
    if (::lstat(partial.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > size)
            return fail("Arquivo parcial inválido");
        offset = static_cast<uint64_t>(info.st_size);
    }
    UniqueFd out = TRY(cache_file(partial, true));
    run.done += offset;
    PartialWriter writer(out.get(), offset, file);
    writer.read_back_prefix(offset < size);
    while (offset < size) {
        TRY(run.control.checkpoint());
        BlockPosition position{.product = run.product,
                               .installation = run.installation,
                               .manifest = &run.manifest,
                               .file = number,
                               .offset = offset,
                               .size = size,
                               .path = path,
                               .done = run.done,
                               .total = run.total};
        run.start_clock_unless_running();
        Exchanged reply = TRY(retry_download(run.control, client, position, run.progress));
        bool binary = reply.block.has_value();
        std::string bytes = TRY(block_bytes(reply, offset, size));
        // The block before this one has been written and read back meanwhile; a pause or cancel
        // that its record brought holds or drops this one before any of it is written.
        run.written(path, TRY(writer.settle()));
        TRY(run.control.checkpoint());
        offset += bytes.size();
        if (offset < size)
            writer.start(std::move(bytes), binary);
        else
            run.written(path, TRY(writer.write_last(std::move(bytes), binary)));
    }
    run.written(path, TRY(writer.settle()));
    Digest digest = writer.digest();
    return Fetched{std::move(out), std::move(partial), std::move(file), path, size,
                   sha256,         std::move(digest)};
}

// Each step after the download names the file when the system fails it. The partial file,
// private to this user while it grows, takes the mode of any new file of the library before it
// is moved into place, so that every user of the machine can read the library.
Result<void> flush_file(const Fetched& fetched) {
    auto timer = metrics::timer(metrics::disk_flush);
    if (::fchmod(fetched.out.get(), files::new_file_mode()) != 0)
        return vantoria_core::os_failure_at(fetched.file);
    return vantoria_core::concerning(fetched.file, flush(fetched.out.get()));
}

// The partial file's digest, read back block by block through the descriptor it was written with
// (its folder was checked and it was opened without following links), checked; a partial file
// with other bytes is removed.
Result<void> check_file(const Run& run, const Fetched& fetched) {
    // As before each read of a digest: a cancel leaves the partial file unchecked in its place.
    TRY(run.control.checkpoint());
    uint64_t before = run.done >= fetched.size ? run.done - fetched.size : 0;
    auto records = run.verify_records(fetched.path, fetched.size, before);
    records(0);
    records(fetched.read_back.bytes);
    if (fetched.read_back.bytes == fetched.size && fetched.read_back.sha256 == fetched.sha256)
        return {};
    if (::unlink(fetched.partial.c_str()) != 0) return vantoria_core::os_failure_at(fetched.file);
    return fail("Falha de integridade. Tente novamente para baixar o arquivo.");
}

Result<void> rename_into_place(const Fetched& fetched) {
    if (::rename(fetched.partial.c_str(), fetched.file.c_str()) != 0)
        return vantoria_core::os_failure_at(fetched.file);
    return {};
}

// The partial files of a receipt's entries whose paths and digests are valid.
std::vector<std::string> partials_of(uint32_t product, const std::string& target,
                                     const Json& files) {
    PartialNames names(product);
    std::vector<std::string> partials;
    for (const Json& entry : files) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string() ||
            !is_sha256_text(entry.value("sha256", Json())))
            continue;
        auto relative = relative_file(entry["path"].get<std::string>());
        if (!relative) continue;
        auto folder = paths::parent(join(target, *relative));
        if (!folder) continue;
        partials.push_back(names.next(*folder, entry["sha256"].get<std::string>()));
    }
    return partials;
}

// Removes a partial file from a folder reached only through real folders; a folder that is
// missing or not real is left alone. The partial file is the download's own temporary: a
// failure names the user's folder it lies in, which is what refused it.
Result<void> remove_partial_from_real_folder(const std::string& file) {
    auto folder = paths::parent(file);
    if (!folder || !files::real_folder_path(*folder)) return {};
    UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return {};
    std::string name(paths::last_name(file));
    struct stat info;
    if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return {};
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return vantoria_core::os_failure_at(*folder);
    return {};
}

// Partial files of an earlier receipt that the new receipt does not name (the path has another
// digest now, this download does not fetch it, or the download goes to another folder now) would
// be named by no receipt any more, and no clean-up would find them: they go now.
Result<void> remove_unnamed_partials(uint32_t product, const std::string& target,
                                     const Json& previous, const Json& files) {
    if (!previous.is_object() || !previous.contains("files") || !previous["files"].is_array())
        return {};
    const Json earlier = previous.value("target", Json());
    if (!earlier.is_string() || !earlier.get_ref<const std::string&>().starts_with('/')) return {};
    const std::string& earlier_target = earlier.get_ref<const std::string&>();
    std::vector<std::string> now = partials_of(product, target, files);
    std::set<std::string> named(now.begin(), now.end());
    for (const std::string& partial : partials_of(product, earlier_target, previous["files"]))
        if (!named.contains(partial)) TRY(remove_partial_from_real_folder(partial));
    return {};
}

// The signed manifest of the installation, checked to describe `folder` and to list its files.
Result<Json> checked_manifest(Client& client, uint32_t product, const std::string& installation,
                              const std::string& folder, const std::string& target) {
    if (!vantoria_core::encoding::is_valid_utf8(target))
        return fail(vantoria_core::messages::invalid_destination);
    Json manifest = TRY(client.signed_manifest(product, installation));
    if (manifest.value("folder", Json()) != folder) return fail("Pasta divergente no manifesto");
    if (!manifest.contains("files") || !manifest["files"].is_array())
        return fail("Lista de arquivos inválida");
    return manifest;
}

// An update of one group needs the installed release of the same target, with both groups named.
Result<void> check_release_identified(const Json& installed, const std::string& target) {
    const Json releases = installed.is_object() ? installed.value("releases", Json()) : Json();
    if (!installed.is_object() || installed.value("target", Json()) != target ||
        !releases.is_object() || !releases.value("instruments", Json()).is_string() ||
        !releases.value("samples", Json()).is_string())
        return fail("Versão não identificada. Use Reparar ou reinstalar primeiro.");
    return {};
}

// The library and cache folders made, and the manifest kept in the cache for the clean-up. A
// library folder that is updated in place (an update of a group needs one) is never made anew:
// one whose volume went away would be made on the disk below its mount point, one the user
// moved away would be made again under its old name.
Result<void> keep_manifest(Client& client, uint32_t product, const std::string& target,
                           const Json& manifest, bool existing) {
    if (existing && !files::exists(target)) return fail(vantoria_core::Error::os(ENOENT, target));
    TRY(real_folder(target));
    std::string cache = join(client.cache_root(), std::to_string(product));
    TRY(real_folder(cache));
    TRY(vantoria_core::account_storage::atomic(join(cache, "download-manifest.json"),
                                               vantoria_core::json::dump(manifest)));
    return {};
}

// Every file the download writes, its partial file the longest (a numbered one included), fits
// in a path: one that does not is refused before anything is written, naming the file.
Result<void> check_lengths(uint32_t product, const std::string& target,
                           const std::vector<std::string_view>& written) {
    const size_t partial = partial_name(product, std::string(64, '0'), UINT64_MAX).size();
    for (std::string_view path : written) {
        const std::string file = join(target, std::string(path));
        const size_t folder = file.size() - paths::last_name(file).size();
        if (std::max(file.size(), folder + partial) >= PATH_MAX)
            return fail(vantoria_core::Error::os(ENAMETOOLONG, file));
    }
    return {};
}

// The paths of the selected entries, in manifest order.
std::vector<std::string_view> selected_paths(const Json& files, const std::vector<bool>& selected) {
    std::vector<std::string_view> paths;
    for (size_t i = 0; i < files.size(); ++i)
        if (selected[i]) paths.push_back(files[i]["path"].get_ref<const std::string&>());
    return paths;
}

// Adds the paths of a record's "kept" list: the files of earlier releases that it left in place.
void add_kept(const Json& record, std::unordered_set<std::string>& owned) {
    const Json kept = record.is_object() ? record.value("kept", Json()) : Json();
    if (!kept.is_array()) return;
    for (const Json& path : kept)
        if (path.is_string()) owned.insert(path.get<std::string>());
}

// The files of the library folder that its installed release owns: those its record names, and
// those an earlier download into the same folder named in its receipt, by their paths there,
// with the files of earlier releases that either left in place.
std::unordered_set<std::string> owned_paths(const Json& installed, const Json& previous,
                                            const std::string& target) {
    std::unordered_set<std::string> owned;
    for (const Json* record : {&installed, &previous}) {
        if (!record->is_object() || record->value("target", Json()) != target) continue;
        const Json files = record->value("files", Json());
        if (files.is_array())
            for (const Json& entry : files)
                if (entry.is_object() && entry.contains("path") && entry["path"].is_string())
                    owned.insert(entry["path"].get<std::string>());
        add_kept(*record, owned);
        add_kept(record->value("release", Json()), owned);
    }
    return owned;
}

// What the receipt of a download is made from.
struct ReceiptSources {
    uint32_t product;
    const std::string& target;
    const Json& manifest;
    const Json& installed;
    const Json& previous;
    const std::optional<std::string>& group;
    const transfer::Spellings& spellings;  // of the files in the target folder now
};

// The selected entries, each marked with whether the download creates its file: an earlier
// receipt for the same target keeps its mark, else a file not yet in place in any spelling is
// created (one that an earlier release spelled otherwise is only renamed).
Json receipt_files(const ReceiptSources& from, const std::vector<bool>& selected) {
    const Json& files = from.manifest["files"];
    Json chosen = Json::array();
    bool same_target =
        from.previous.is_object() && from.previous.value("target", Json()) == from.target;
    const Json none;
    EntriesByPath earlier_entries(same_target ? from.previous : none);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!selected[i]) continue;
        Json entry = files[i];
        const Json* earlier = earlier_entries.find(entry["path"]);
        if (earlier) {
            Json created = earlier->value("created", Json());
            entry["created"] = created.is_boolean() ? created.get<bool>() : false;
        } else {
            const std::string& path = entry["path"].get_ref<const std::string&>();
            entry["created"] =
                !files::present(join(from.target, path)) && !from.spellings.holds(path);
        }
        chosen.push_back(std::move(entry));
    }
    return chosen;
}

// The files of earlier releases that the download leaves in place and that no path of the
// `release` it installs names: the library still owns them.
Json kept_files(const ReceiptSources& from, const Json& release) {
    std::unordered_set<std::string> released;
    for (const Json& entry : release["files"])
        released.insert(vantoria_core::json::text_member(entry, "path"));
    Json kept = Json::array();
    for (std::string& path : from.spellings.left())
        if (!released.contains(path)) kept.push_back(std::move(path));
    return kept;
}

// The receipt, written before any library file. The partial files it will no longer name go
// first: where one cannot go, the earlier receipt still names it, so a later run finds it.
Result<void> write_receipt(Client& client, const ReceiptSources& from,
                           const std::vector<bool>& selected) {
    Json chosen_files = receipt_files(from, selected);
    Json release = release_snapshot(from.installed, from.manifest, from.target, from.group);
    release["kept"] = kept_files(from, release);
    Json record = {{"files", chosen_files},
                   {"release", std::move(release)},
                   {"scope", from.group ? Json(*from.group) : Json(nullptr)},
                   {"target", from.target}};
    TRY(remove_unnamed_partials(from.product, from.target, from.previous, chosen_files));
    return vantoria_core::account_storage::atomic(client.receipt(from.product),
                                                  vantoria_core::json::dump(record));
}

// Small files fetched in a row, each checked as it arrives, wait together for their flushes
// and renames, up to this many: flushed one right after another, the first flush commits the
// file system's journal for all of them, where a flush after each file would commit it once per
// file (most of a small file's time).
constexpr size_t batch_files = 64;
constexpr uint64_t batch_file_bytes = 1024 * 1024;

// Flushes the waiting files and renames them into place, in manifest order.
Result<void> finish_batch(std::vector<Fetched>& batch) {
    std::vector<Fetched> waiting = std::move(batch);
    batch.clear();
    for (Fetched& fetched : waiting) {
        TRY(flush_file(fetched));
        fetched.out.reset();
        TRY(rename_into_place(fetched));
    }
    return {};
}

// The files of download_files; checked small files wait in `batch`.
Result<void> download_into_batches(Client& client, Run& run, const std::vector<bool>& selected,
                                   const std::optional<std::string>& backup,
                                   transfer::Spellings& spellings, std::vector<Fetched>& batch) {
    const Json& files = run.manifest["files"];
    for (size_t i = 0; i < files.size(); ++i) {
        TRY(run.control.checkpoint());
        if (!selected[i]) continue;
        bool small = files[i]["size"].get<uint64_t>() <= batch_file_bytes;
        if (!small) TRY(finish_batch(batch));
        // A failure of the system names the file it concerns.
        const std::string file = join(run.target, files[i]["path"].get_ref<const std::string&>());
        auto fetched = TRY(vantoria_core::concerning(
            file, fetch_file(client, run, files[i], i, backup, spellings)));
        if (!fetched) continue;
        if (!small) {
            TRY(flush_file(*fetched));
            TRY(check_file(run, *fetched));
            fetched->out.reset();
            TRY(rename_into_place(*fetched));
            continue;
        }
        // Its writeback starts now, so that the batch's flushes find its blocks on their way.
        ::sync_file_range(fetched->out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        TRY(check_file(run, *fetched));
        batch.push_back(std::move(*fetched));
        if (batch.size() == batch_files) TRY(finish_batch(batch));
    }
    return {};
}

// Every selected file of the manifest, in manifest order, with a checkpoint before each: flushed,
// checked and renamed into place. A small file is checked at once and waits in the batch for its
// flush and rename; any other file, a failure and the end finish the batch first.
Result<void> download_files(Client& client, Run& run, const std::vector<bool>& selected,
                            const std::optional<std::string>& backup,
                            transfer::Spellings& spellings) {
    std::vector<Fetched> batch;
    auto downloaded = download_into_batches(client, run, selected, backup, spellings, batch);
    auto finished = finish_batch(batch);
    if (!downloaded) return downloaded;
    return finished;
}

}  // namespace

Result<void> create_folders(const std::string& path) {
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        std::string prefix = path.substr(0, end);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return vantoria_core::os_failure_at(prefix);
        if (end == std::string::npos) break;
    }
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return vantoria_core::os_failure_at(path);
    if (!S_ISDIR(info.st_mode)) return fail(vantoria_core::Error::os(ENOTDIR, path));
    return {};
}

Result<Digest> digest_file(const std::string& path, const Control& control,
                           const std::function<void(uint64_t bytes)>& progress) {
    auto timer = metrics::timer(metrics::file_verification);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return vantoria_core::os_failure_at(path);
    if (!S_ISREG(info.st_mode)) return fail("Arquivo de cache inválido");
    TRY(files::real_folder_path(TRY(folder_of(path))));
    UniqueFd fd = TRY(vantoria_core::concerning(path, cache_file(path, false)));
    return digest_open(fd.get(), path, control, progress);
}

Result<Digest> digest_open(int fd, const std::string& path, const Control& control,
                           const std::function<void(uint64_t bytes)>& progress) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return vantoria_core::os_failure_at(path);
    // A small file needs no 1 MiB buffer (whose allocation would cost more than its reading).
    vantoria_core::IoBuffer buffer(
        std::min<uint64_t>(digest_piece, static_cast<uint64_t>(info.st_size) + 1));
    vantoria_core::digest::Sha256 sha;
    uint64_t count = 0;
    auto last = metrics::Clock::now();
    if (progress) progress(0);
    for (;;) {
        TRY(control.checkpoint());
        ssize_t n;
        do {
            n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(count));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return vantoria_core::os_failure_at(path);
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<size_t>(n));
        count += static_cast<uint64_t>(n);
        if (progress && metrics::Clock::now() - last >= record_interval) {
            progress(count);
            last = metrics::Clock::now();
        }
    }
    if (progress) progress(count);
    return Digest{count, vantoria_core::encoding::hex(sha.finish())};
}

Result<Selection> select_files(const Json& files, const Json& installed, const Json& previous,
                               const std::optional<std::string>& group, const std::string& target) {
    bool same_update = group && previous.is_object() && previous.value("scope", Json()) == *group &&
                       previous.value("target", Json()) == target;
    const Json none;
    EntriesByPath installed_entries(group ? installed : none);
    EntriesByPath earlier_entries(same_update ? previous : none);
    Selection selection;
    std::set<std::string> seen;
    FileAndFolderNames names;
    for (const Json& entry : files) {
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
            return fail(vantoria_core::messages::invalid_name);
        const std::string& path = entry["path"].get_ref<const std::string&>();
        bool chosen = release_file_selected(entry, installed_entries, group, target);
        if (!chosen && same_update) {
            const Json* earlier = earlier_entries.find(entry["path"]);
            chosen = earlier && earlier->value("sha256", Json()) == entry.value("sha256", Json());
        }
        TRY(relative_file(path));
        if (!seen.insert(vantoria_core::casefold::fold(path)).second)
            return fail("Nomes duplicados no manifesto");
        if (names_own_file(path))
            return fail(vantoria_core::Error(reserved_name_message).naming(join(target, path)));
        if (auto name = names.clash(path))
            return fail(vantoria_core::Error(file_and_folder_message).naming(join(target, *name)));
        if (chosen) {
            if (!entry.contains("size") || !is_unsigned_integer(entry["size"]))
                return fail("Tamanho inválido");
            uint64_t size = entry["size"].get<uint64_t>();
            if (selection.total > UINT64_MAX - size) return fail("Biblioteca grande demais");
            selection.total += size;
        }
        selection.selected.push_back(chosen);
    }
    return selection;
}

Result<std::string> Client::download_selected(const DownloadRequest& request,
                                              const Control& control,
                                              const ProgressCallback& progress) {
    const auto& [product, installation, folder, target, backup, group, existing] = request;
    auto session = metrics::Session::start();
    ObservedTransfers observed(*this, control);
    Json manifest = TRY(checked_manifest(*this, product, installation, folder, target));
    const Json& files = manifest["files"];
    Json installed = installed_release(product);
    if (group) TRY(check_release_identified(installed, target));
    Json previous = read_json_or_null(receipt(product));

    Selection selection = TRY(select_files(files, installed, previous, group, target));

    TRY(keep_manifest(*this, product, target, manifest, existing || group.has_value()));
    const std::vector<std::string_view> written = selected_paths(files, selection.selected);
    TRY(check_lengths(product, target, written));
    TRY(transfer::check_names(target, written));
    transfer::Spellings spellings =
        TRY(transfer::Spellings::of(target, owned_paths(installed, previous, target)));
    for (std::string_view path : written)
        spellings.writes(std::string(path));
    for (std::string_view path : written)
        TRY(spellings.check(std::string(path)));
    TRY(write_receipt(
        *this, ReceiptSources{product, target, manifest, installed, previous, group, spellings},
        selection.selected));

    Run run{product,  installation,    target, manifest, control,
            progress, selection.total, 0,      0,        metrics::now()};
    TRY(download_files(*this, run, selection.selected, backup, spellings));
    session.completed = true;
    return target;
}

}  // namespace vantoria_desktop::central
