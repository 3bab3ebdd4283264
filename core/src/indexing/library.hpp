#pragma once
// The index of an installed library folder by folded file name, and the resolution of an
// instrument's sample paths against it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/src/result/result.hpp"
#include "core/src/sample_paths/sample_paths.hpp"

namespace vantoria_core::indexing {

inline constexpr unsigned max_folder_depth = 64;
inline constexpr uint64_t max_library_files = 2000000;

// Folded file name → absolute paths of the regular files of that name, in walk order.
using LibraryIndex = std::unordered_map<std::string, std::vector<std::string>>;

// Adds every regular file below `folder` (`depth` levels below `root`) to `index`. Links and
// special files anywhere fail the walk; `count` counts the files of the whole walk.
Result<void> walk(const std::string& root, const std::string& folder, LibraryIndex& index,
                  uint64_t& count, unsigned depth);

// A library folder made canonical and walked once; one walk may serve many instruments.
struct Library {
    std::string root;
    LibraryIndex files;
};
Result<Library> index_library(const std::string& folder);

// What the rewrite needs of the library: where it lies, which file holds a sample, and when
// a file was last modified (seconds since 1970, negative before it).
class SampleSource {
  public:
    virtual ~SampleSource() = default;
    virtual const std::string& root() const = 0;
    virtual Result<std::string> resolve(const sample_paths::SamplePath& path) = 0;
    virtual Result<int64_t> modification_time(const std::string& file) = 0;
};

// Resolution over an index; archive directories are read at most once and kept folded.
class Resolver final : public SampleSource {
  public:
    Resolver(const std::string& root, const LibraryIndex& files) : root_(root), files_(files) {}

    const std::string& root() const override { return root_; }
    Result<std::string> resolve(const sample_paths::SamplePath& path) override;
    Result<int64_t> modification_time(const std::string& file) override;
    // Whether `candidate` can hold the sample (for an archive reference: whether its
    // directory lists the inner path).
    Result<bool> valid(const std::string& candidate, const sample_paths::SamplePath& path);

  private:
    Result<const std::unordered_set<std::string>*> archive_entries(const std::string& candidate,
                                                                   bool tree);
    const std::string& root_;
    const LibraryIndex& files_;
    std::unordered_map<std::string, std::unordered_set<std::string>> archives_;
};

// A library folder walked once for many instruments in turn, with the archive directories that
// their resolutions read: the results are those of a fresh walk and fresh reads for each
// instrument as long as the folder's files stay as they are. `forget` drops both, so that the
// next instrument walks again (after the caller has added a file to the folder).
class SharedLibrary {
  public:
    explicit SharedLibrary(std::string folder) : folder_(std::move(folder)) {}
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The resolver over the walked library; the first call (and the first after `forget` or
    // after a failed walk) walks the folder.
    Result<Resolver*> resolver();
    void forget();

  private:
    std::string folder_;
    std::optional<Library> library_;
    std::optional<Resolver> resolver_;
};

}  // namespace vantoria_core::indexing
