#pragma once
// Library downloads: manifest entries and their path rules, the release bookkeeping of updates,
// the link-refusing open of partial files, the file digest, the block transport and the
// clean-up of abandoned downloads.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/client.hpp"

namespace vantoria_desktop::central {

using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::Progress;
using vantoria_core::pipeline::ProgressCallback;

// The manifest document of a signed payload, when it names the product and the installation.
Result<Json> read_manifest(std::string_view payload, uint32_t product,
                           const std::string& installation);
// Receipts and release records, written by the download: they hold manifest entries two levels
// deeper than the manifest does, and are read with a depth cap like every outside document.
inline constexpr size_t max_record_depth = max_json_depth + 2;
// A receipt holds entries of the manifest twice at most (the files and the release), with a mark
// each; a larger record file is not read.
inline constexpr size_t max_record_bytes = 4 * max_json_bytes;
Result<Json> parse_record(std::string_view text);

// mkdir -p: every missing folder of the path, mode 0777 before the creation mask.
Result<void> create_folders(const std::string& path);
// The whole content of a record file (links followed), up to max_record_bytes.
Result<std::string> read_file_text(const std::string& path);
// A whole JSON number written without sign, fraction or exponent.
bool is_unsigned_integer(const Json& value);
// 64 hexadecimal digits, either case.
bool is_sha256_text(const Json& value);
// ".vt-download-<product>-<sha256>.partial"; a further file of the same digest in the same
// folder (copy 1, 2, ...) ".vt-download-<product>-<sha256>-<copy>.partial".
std::string partial_name(uint32_t product, const std::string& sha256, uint64_t copy = 0);
// The partial files of a list of entries, taken in the list's order (a receipt's "files", which
// are the selected entries of the manifest in its order): entries of one folder with the same
// digest each get a partial file of their own, the first the plain name and the next ones
// numbered, so that identical files of one folder never share one. The download, the removal of
// partial files a new receipt no longer names and the clean-up all number them this way.
class PartialNames {
  public:
    explicit PartialNames(uint32_t product) : product_(product) {}
    // The partial file of the next entry, whose target file lies in `folder`.
    std::string next(const std::string& folder, const std::string& sha256);

  private:
    uint32_t product_;
    // Entries seen so far by folder and digest (both lower-cased, as a volume that ignores case
    // sees them), keyed by a hash of the two: a collision only skips a number.
    std::unordered_map<size_t, uint64_t> seen_;
};

// A manifest path as a plain relative path that is a valid file name on macOS and Windows.
Result<std::string> relative_file(const std::string& path);
// "samples" for paths under a first folder named samples (ASCII case ignored), else
// "instruments".
std::string release_group(const std::string& path);
// The entries of a record's "files" (a receipt or an installed release) by their "path" text;
// the first entry of a path is the one found. The record must outlive the index (it
// holds views of the record's texts).
class EntriesByPath {
  public:
    explicit EntriesByPath(const Json& record);
    const Json* find(const Json& path) const;

  private:
    std::unordered_map<std::string_view, const Json*> entries_;
};

// Whether a manifest entry must be downloaded for the scope (none: every entry).
bool release_file_selected(const Json& entry, const Json& installed,
                           const std::optional<std::string>& scope, const std::string& target);
// The same with the installed record's entries indexed, for a whole manifest.
bool release_file_selected(const Json& entry, const EntriesByPath& installed,
                           const std::optional<std::string>& scope, const std::string& target);
// {"files", "releases", "target"}: what the library folder holds after the download.
Json release_snapshot(const Json& installed, const Json& manifest, const std::string& target,
                      const std::optional<std::string>& scope);
// Which entries of a manifest's "files" a download fetches: one flag per entry, and the sum of
// the selected sizes.
struct Selection {
    std::vector<bool> selected;
    uint64_t total = 0;
};
// Selects the entries for the group (none: every entry; an interrupted update of the same group
// and target, named by the previous receipt, keeps its files) and checks the whole list: every
// "path" a valid relative file, no two equal once lower-cased, every selected "size" an unsigned
// integer, their sum within 64 bits.
Result<Selection> select_files(const Json& files, const Json& installed, const Json& previous,
                               const std::optional<std::string>& group, const std::string& target);

// Opens a partial or cached file without following a link; it must be a regular file with one
// link. With `append`, a missing file is created (mode 0600). A failure does not name the file:
// the caller names the one the user knows (a partial file's target, say).
Result<vantoria_core::UniqueFd> cache_file(const std::string& path, bool append);

struct Digest {
    uint64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
};
// SHA-256 of a regular file, read in 1 MiB pieces with a checkpoint before each read;
// "verify-cache" records report the bytes read.
Result<Digest> digest_file(const std::string& path, const Control& control,
                           const std::function<void(uint64_t bytes)>& progress);

// Where a block request stands, for its "retry-download" progress records.
struct BlockPosition {
    uint32_t product = 0;
    std::string installation;
    const Json* manifest = nullptr;
    uint64_t file = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string path;
    uint64_t done = 0;
    uint64_t total = 0;
};
// The block at the position: the reply with the block's bytes (binary and storage forms) or the
// reply alone (inline form). Storage failures that may pass are retried up to five attempts.
Result<Exchanged> retry_download(const Control& control, Client& client,
                                 const BlockPosition& position, const ProgressCallback& progress);

StorageOutcome storage_failure(const HttpFailure& failure);

// The download cache of a product (and, given its manifest, the older layout's partial files):
// removed, with the bytes freed.
Result<uint64_t> remove_product_cache(const std::string& cache_folder, uint32_t product,
                                      const std::optional<Json>& manifest);
// Removes the folders of a receipt's files, deepest first, that are empty.
Result<void> remove_empty_download_directories(const std::string& target, const Json& receipt);

}  // namespace vantoria_desktop::central
