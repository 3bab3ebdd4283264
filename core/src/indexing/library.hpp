#pragma once
// The index of an installed library folder by folded file name, and the resolution of an
// instrument's sample paths against it.
#include <cstdint>
#include <deque>
#include <memory>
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

// The regular files of a library by their folded names, for a library of a million files in a
// few tens of bytes a file: each folder's path is held once, the files' names (and folded names
// where they differ) in one block of text, and a table of slots leads from a folded name to the
// first file of that name, whose entry leads to the next in walk order. The table is made once
// the files are all added, in one pass at its final size: a slot keeps its name's hash, so that
// a probe reads another name's entry and text only where the hashes agree.
class LibraryIndex {
  public:
    // Adds the file `name` of the folder `folder` (an absolute path), whose folded name is
    // `folded`. The files of one folder are added in a row.
    void add(const std::string& folder, std::string_view name, std::string_view folded);
    // Makes the table of the files added so far, which `find` and `names` answer from.
    void seal();
    // The absolute paths of the files whose folded name is `folded`, in walk order.
    std::vector<std::string> find(std::string_view folded) const;
    // How many different folded names the files have.
    size_t names() const { return names_; }
    size_t files() const { return files_.size(); }

  private:
    struct File {
        std::uint32_t name_at;
        std::uint32_t folded_at;  // name_at where the folded name is the name
        std::uint16_t name_size;
        std::uint16_t folded_size;
        std::uint32_t folder;
        std::uint32_t hash;  // of the folded name, its low 32 bits
        std::uint32_t next;  // 1 + the next file of this folded name, 0 for none
    };
    std::string_view folded_of(const File& file) const {
        return text_.view(file.folded_at, file.folded_size);
    }
    struct Slot {
        std::uint32_t first;  // 1 + the first file of a folded name, 0 for none
        std::uint32_t hash;   // of that name, its low 32 bits
    };
    const Slot* slot_of(std::string_view folded, std::uint32_t hash) const;

    // Text in blocks that never move: a name is kept whole in one block.
    struct Text {
        static constexpr std::uint32_t block = 1u << 20;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::uint32_t used = block;  // in the last block
        std::uint32_t append(std::string_view bytes);
        std::string_view view(std::uint32_t at, std::uint16_t size) const {
            return {blocks[at / block].get() + at % block, size};
        }
    };

    std::vector<std::string> folders_;
    Text text_;
    std::deque<File> files_;  // a deque grows without copying what it holds
    std::vector<Slot> slots_;
    size_t names_ = 0;
};

// Adds every regular file below `folder` (`depth` levels below `root`) to `index`. Links and
// special files anywhere fail the walk; `count` counts the files of the whole walk. A folder
// below `root` that holds a NICNT file at its top is another library's and is not entered.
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
