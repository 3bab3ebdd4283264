#pragma once
// Manifest entries and their path rules: the checks of an entry's fields, the names of partial
// files, the release groups, the entries of a record by path, the release bookkeeping of updates
// and the link-refusing open of partial files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using vantoria_core::json::Json;

// A whole JSON number written without sign, fraction or exponent.
bool is_unsigned_integer(const Json& value);
// 64 hexadecimal digits, either case.
bool is_sha256_text(const Json& value);
// ".vt-download-<product>-<sha256>.partial"; a further file of the same digest in the same
// folder (copy 1, 2, ...) ".vt-download-<product>-<sha256>-<copy>.partial".
std::string partial_name(uint32_t product, const std::string& sha256, uint64_t copy = 0);
// What a partial file's name says: the product whose download it belongs to and the digest of
// the file it grows into; none for a name of any other form.
struct PartialFile {
    uint32_t product = 0;
    std::string sha256;
};
std::optional<PartialFile> partial_file(std::string_view name);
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
// Whether a name of `path` takes the form of this system's own hidden files (".vt-" in any
// case): partial downloads, temporaries of atomic writes and copies, moved-aside caches. A
// release file of such a name would be taken for one of them, or they for it.
bool names_own_file(std::string_view path);

// The paths of a manifest, one after another: a path that another one has as a folder, or that
// has another one as a folder (compared in lower case, as the duplicate check compares them),
// is refused before anything is written.
class FileAndFolderNames {
  public:
    // The name both a file and a folder would take, as `path` spells it; none when the path
    // fits with those before it.
    std::optional<std::string> clash(std::string_view path);

  private:
    std::unordered_set<std::string> files_;
    std::unordered_set<std::string> folders_;
};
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

// Opens a partial or cached file without following a link; it must be a regular file with one
// link. With `append`, a missing file is created (mode 0600). A failure does not name the file:
// the caller names the one the user knows (a partial file's target, say).
Result<vantoria_core::UniqueFd> cache_file(const std::string& path, bool append);

}  // namespace vantoria_desktop::central
