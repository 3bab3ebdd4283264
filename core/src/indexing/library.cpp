#include "core/src/indexing/library.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "core/src/archive/archive.hpp"
#include "core/src/casefold/casefold.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"

namespace vantoria_core::indexing {
namespace {

std::uint32_t hash_of(std::string_view folded) {
    return static_cast<std::uint32_t>(std::hash<std::string_view>{}(folded));
}

// The number of trailing elements on which both lists agree.
size_t trailing_agreement(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[a.size() - 1 - n] == b[b.size() - 1 - n])
        ++n;
    return n;
}

std::vector<std::string> folded_folders(const std::string& file) {
    std::vector<std::string> out;
    const paths::Components parts = paths::components(file);
    for (size_t i = 0; i + 1 < parts.names.size(); ++i) {
        out.push_back(casefold::fold(encoding::utf8_lossy(parts.names[i])));
    }
    return out;
}

}  // namespace

std::uint32_t LibraryIndex::Text::append(std::string_view bytes) {
    if (block - used < bytes.size()) {
        blocks.push_back(std::make_unique<char[]>(block));
        used = 0;
    }
    std::memcpy(blocks.back().get() + used, bytes.data(), bytes.size());
    const std::uint32_t at = static_cast<std::uint32_t>((blocks.size() - 1) * block + used);
    used += static_cast<std::uint32_t>(bytes.size());
    return at;
}

// The slot of the name `folded`, whose hash is `hash`: its own, or the empty one where it goes.
// The table holds fewer than 2^32 slots: a slot's place follows from the low bits of the hash.
const LibraryIndex::Slot* LibraryIndex::slot_of(std::string_view folded, std::uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.first == 0) return &slot;
        if (slot.hash == hash && folded_of(files_[slot.first - 1]) == folded) return &slot;
    }
}

void LibraryIndex::add(const std::string& folder, std::string_view name, std::string_view folded) {
    if (folders_.empty() || folders_.back() != folder) folders_.push_back(folder);
    const std::uint32_t name_at = text_.append(name);
    const std::uint32_t folded_at = folded == name ? name_at : text_.append(folded);
    files_.push_back({name_at, folded_at, static_cast<std::uint16_t>(name.size()),
                      static_cast<std::uint16_t>(folded.size()),
                      static_cast<std::uint32_t>(folders_.size() - 1), hash_of(folded), 0});
}

// A table at most half full whatever the names, filled from the last file to the first, so that
// each file goes in front of the later ones of its name. The slot of a file some places ahead
// is fetched from memory while this one goes in.
void LibraryIndex::seal() {
    size_t size = 1024;
    while (size < 2 * files_.size())
        size *= 2;
    slots_.assign(size, Slot{0, 0});
    names_ = 0;
    const size_t mask = size - 1;
    constexpr size_t ahead = 16;
    for (size_t i = files_.size(); i-- > 0;) {
        if (i >= ahead) __builtin_prefetch(&slots_[files_[i - ahead].hash & mask], 1);
        File& file = files_[i];
        Slot& slot = slots_[slot_of(folded_of(file), file.hash) - slots_.data()];
        if (slot.first == 0) {
            slot.hash = file.hash;
            ++names_;
        }
        file.next = slot.first;
        slot.first = static_cast<std::uint32_t>(i + 1);
    }
}

std::vector<std::string> LibraryIndex::find(std::string_view folded) const {
    std::vector<std::string> found;
    if (slots_.empty()) return found;
    for (std::uint32_t at = slot_of(folded, hash_of(folded))->first; at != 0;
         at = files_[at - 1].next) {
        const File& file = files_[at - 1];
        found.push_back(
            paths::join(folders_[file.folder], text_.view(file.name_at, file.name_size)));
    }
    return found;
}

namespace {

// The entries of one folder as listed, with their types, and whether a NICNT (a library's
// registration file) lies among its files.
struct Listing {
    struct Item {
        size_t at, size;
        unsigned type;
    };
    std::string names;
    std::vector<Item> items;
    bool holds_nicnt = false;
    std::string_view name(const Item& item) const { return {names.data() + item.at, item.size}; }
};

Result<Listing> list(const std::string& folder) {
    UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure_at(folder);
    Listing listing;
    TRY(concerning(
        folder,
        files::for_each_entry(std::move(fd), [&](int dir, const dirent& entry) -> Result<void> {
            const std::string_view name = entry.d_name;
            unsigned type = entry.d_type;
            if (type == DT_UNKNOWN) {
                struct stat status;
                if (::fstatat(dir, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                    return os_failure_at(paths::join(folder, name));
                type = S_ISDIR(status.st_mode)   ? DT_DIR
                       : S_ISREG(status.st_mode) ? DT_REG
                       : S_ISLNK(status.st_mode) ? DT_LNK
                                                 : DT_FIFO;
            }
            if (type == DT_REG && paths::has_extension(name, "nicnt")) listing.holds_nicnt = true;
            listing.items.push_back({listing.names.size(), name.size(), type});
            listing.names.append(name);
            return {};
        })));
    return listing;
}

}  // namespace

Result<void> walk(const std::string& root, const std::string& folder, LibraryIndex& index,
                  uint64_t& count, unsigned depth) {
    if (depth > max_folder_depth) return fail("Directory depth limit");
    const Listing listing = TRY(list(folder));
    // A folder below the top that holds a NICNT is another library's folder (the user's copy
    // of this one, or of another, kept inside it): its files are never this library's samples,
    // and nothing in it is refused.
    if (depth > 0 && listing.holds_nicnt) return {};
    // A file of this folder lies inside the root exactly when the folder does (its name holds
    // no slash and is neither "." nor ".."): the folder is checked once for all its files.
    const bool folder_inside = paths::inside(folder, root);
    for (const Listing::Item& item : listing.items) {
        const std::string_view name = listing.name(item);
        if (item.type == DT_DIR) {
            TRY(walk(root, paths::join(folder, name), index, count, depth + 1));
            continue;
        }
        // A refused entry is named: the user finds the link or the odd file by its path (a
        // name that is not Unicode cannot be written into a message).
        auto refused = [&](const char* text) {
            return fail(Error(text).naming(paths::join(folder, name)));
        };
        if (item.type == DT_LNK) return refused("Symlink in installation directory");
        if (item.type != DT_REG) return refused("Special file in installation");
        if (++count > max_library_files) return fail("File count limit");
        if (!encoding::is_valid_utf8(name)) return fail("Non-Unicode filename");
        if (!folder_inside) return refused("Path outside installation");
        index.add(folder, name, casefold::fold(name));
    }
    return {};
}

Result<Library> index_library(const std::string& folder) {
    char resolved[PATH_MAX];
    if (!::realpath(folder.c_str(), resolved)) return os_failure_at(folder);
    Library library{resolved, {}};
    uint64_t count = 0;
    TRY(walk(library.root, library.root, library.files, count, 0));
    library.files.seal();
    return library;
}

Result<Resolver*> SharedLibrary::resolver() {
    if (!resolver_) {
        library_ = TRY(index_library(folder_));
        resolver_.emplace(library_->root, library_->files);
    }
    return &*resolver_;
}

void SharedLibrary::forget() {
    resolver_.reset();
    library_.reset();
}

Result<std::string> Resolver::resolve(const sample_paths::SamplePath& path) {
    const auto name = path.basename();
    if (!name) return fail("Missing sample filename");
    const std::vector<std::string> found = files_.find(casefold::fold(*name));
    std::vector<const std::string*> kept;
    for (const auto& candidate : found) {
        if (TRY(valid(candidate, path))) kept.push_back(&candidate);
    }
    if (kept.empty()) return fail("Sample não resolvido: " + std::string(*name));
    if (kept.size() == 1) return *kept.front();

    std::vector<std::string> wanted = path.disk_parts();
    wanted.pop_back();  // the sample's own name, or the archive's
    for (auto& part : wanted)
        part = casefold::fold(part);
    std::vector<std::pair<size_t, const std::string*>> scored;
    for (const std::string* candidate : kept) {
        scored.emplace_back(trailing_agreement(wanted, folded_folders(*candidate)), candidate);
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (scored[0].first > 0 && scored[1].first < scored[0].first) return *scored[0].second;
    // Among the best, the one file spelled exactly as the instrument names it: a name that
    // differs only by case from it is another file (a user's, say) where the volume holds both.
    const std::string* exact = nullptr;
    for (const auto& [score, candidate] : scored) {
        if (score != scored[0].first || paths::last_name(*candidate) != *name) continue;
        if (exact) {
            exact = nullptr;
            break;
        }
        exact = candidate;
    }
    if (exact) return *exact;
    return fail(vantoria_core::Error::ambiguous("Ambiguous sample: " + std::string(*name),
                                                std::string(*name)));
}

Result<int64_t> Resolver::modification_time(const std::string& file) {
    struct stat status;
    if (::stat(file.c_str(), &status) != 0) return os_failure_at(file);
    return static_cast<int64_t>(status.st_mtim.tv_sec);
}

Result<const std::unordered_set<std::string>*> Resolver::archive_entries(
    const std::string& candidate, bool tree) {
    if (const auto cached = archives_.find(candidate); cached != archives_.end()) {
        return &cached->second;
    }
    UniqueFd fd(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return os_failure_at(candidate);
    struct stat status;
    if (::fstat(fd.get(), &status) != 0) return os_failure_at(candidate);
    if (!S_ISREG(status.st_mode))
        return fail(Error("Special file in installation").naming(candidate));
    archive::DescriptorFile file(std::move(fd));
    const archive::Entries entries = TRY(concerning(candidate, archive::names(file, tree)));
    std::unordered_set<std::string> folded;
    folded.reserve(entries.size());
    for (const auto& entry : entries)
        folded.insert(casefold::fold(entry));
    return &archives_.emplace(candidate, std::move(folded)).first->second;
}

Result<bool> Resolver::valid(const std::string& candidate, const sample_paths::SamplePath& path) {
    if (!path.archive_index()) return true;
    const bool monolith = paths::has_extension(candidate, "nkx");
    const bool resources = paths::has_extension(candidate, "nkr");
    if (!monolith && !resources) return false;
    const auto* entries = TRY(archive_entries(candidate, resources));
    auto inner = path.internal();
    // A reference that ends at the archive segment names no entry at all.
    if (!inner || inner->empty()) return fail("Missing archive entry");
    std::replace(inner->begin(), inner->end(), '\\', '/');
    std::string wanted = casefold::fold(*inner);
    wanted.erase(0, wanted.find_first_not_of('/'));
    if (entries->contains(wanted)) return true;
    if (!monolith) return false;
    const std::string_view name = vantoria_core::paths::last_name(wanted);
    size_t matches = 0;
    for (const auto& entry : *entries) {
        if (vantoria_core::paths::last_name(entry) == name) ++matches;
    }
    return matches == 1;
}

}  // namespace vantoria_core::indexing
