/*
 * Builds flat and tree archives as byte strings in two stages: chained calls collect entries, then
 * bytes() lays them out. Positions are worked out at that point, because one more record shifts
 * whatever follows its directory. The flat writer sums the record sizes first; the tree writer
 * places the directories first and then fills them in. bytes() leaves the archive unchanged, so
 * entries may be added afterwards and the bytes built again.
 */
#include "tests/support/formats/archive_writer.hpp"

#include "core/src/encoding/utf8.hpp"
#include "tests/support/formats/file_name_table.hpp"

namespace vantoria_test::formats {
namespace {

constexpr uint32_t directory_magic = 0x5E70AC54;
constexpr uint32_t payload_key = 0x6D1B7A1E;
// Size of what directory_header() writes: 4 + 2 + 8 + 4 + 4 bytes. Positions are computed from it,
// so the two must change together.
constexpr size_t header_size = 22;

std::string directory_header(uint32_t magic, uint16_t version, uint32_t count) {
    std::string out;
    put32(out, magic);
    put16(out, version);
    out += std::string(8, '\x11');
    put32(out, count);
    out += std::string(4, '\x22');
    return out;
}

std::string record_bytes(const RawRecord& record) {
    std::string out;
    // A given size is written as it is and doesn't change how many bytes follow, so a record can
    // claim 4 and still carry its whole name. record_size() ignores the claim too, which keeps the
    // payload positions right.
    put16(out, record.size.value_or(static_cast<uint16_t>(8 + record.name.size())));
    put32(out, record.value);
    put16(out, record.kind);
    return out + record.name;
}

size_t record_size(const RawRecord& record) {
    return 8 + record.name.size();
}

}  // namespace

std::string utf16(std::string_view utf8) {
    return vantoria_core::encoding::utf8_to_utf16le(utf8);
}

std::string ncw(std::string_view payload, uint16_t version) {
    std::string out;
    put32(out, ncw_magic);
    put16(out, version);
    out += std::string(13, '\x33');
    put32(out, static_cast<uint32_t>(payload.size()));
    out += std::string(8, '\x44');
    out += payload;
    return out;
}

// --- flat -----------------------------------------------------------------------------------

FlatArchive& FlatArchive::file(std::string name, std::string payload, uint16_t ncw_version) {
    // The value 0 is a placeholder: bytes() writes the payload's position in its place.
    entries_.push_back({RawRecord{utf16(name), 0, 2, std::nullopt}, ncw(payload, ncw_version)});
    return *this;
}

FlatArchive& FlatArchive::raw(RawRecord record) {
    entries_.push_back({std::move(record), std::nullopt});
    return *this;
}

FlatArchive& FlatArchive::version(uint16_t version) {
    version_ = version;
    return *this;
}

FlatArchive& FlatArchive::count(uint32_t count) {
    count_ = count;
    return *this;
}

FlatArchive& FlatArchive::magic(uint32_t magic) {
    magic_ = magic;
    return *this;
}

// Payloads start after the last record, and raw records take no payload space. With one file named
// "a" the record is 8 + 2 bytes, so its payload lies at 22 + 10 = 32 and the stored value is 0x20
// ^ 0x6D1B7A1E = 0x6D1B7A3E.
std::string FlatArchive::bytes() const {
    uint64_t position = header_size;
    for (const auto& entry : entries_)
        position += record_size(entry.record);
    std::string out =
        directory_header(magic_, version_, count_.value_or(static_cast<uint32_t>(entries_.size())));
    std::string payloads;
    for (const auto& entry : entries_) {
        RawRecord record = entry.record;
        if (entry.wrapped) {
            record.value = static_cast<uint32_t>(position) ^ payload_key;
            position += entry.wrapped->size();
            payloads += *entry.wrapped;
        }
        out += record_bytes(record);
    }
    return out + payloads;
}

// --- tree -----------------------------------------------------------------------------------

struct TreeArchive::Node {
    struct Child {
        std::string name;
        std::unique_ptr<Node> folder;  // a subdirectory
        std::optional<RawRecord> raw;  // a record given byte for byte
        std::string wrapped;           // a file: NCW head + payload
        uint16_t kind = 2;
    };
    std::vector<Child> children;

    // Matches subfolders, not files or raw records, so a file and a folder of the same name can
    // lie side by side.
    Node* find(std::string_view name) {
        for (auto& child : children) {
            if (child.folder && child.name == name) return child.folder.get();
        }
        return nullptr;
    }
    size_t directory_size() const {
        size_t size = header_size;
        for (const auto& child : children) {
            size += child.raw ? record_size(*child.raw) : 8 + utf16(child.name).size();
        }
        return size;
    }
};

// These members are defined here because unique_ptr needs the complete Node to destroy it. A
// moved-from archive has a null root_ and must be assigned to before further use.
TreeArchive::TreeArchive() : root_(std::make_unique<Node>()) {}
TreeArchive::~TreeArchive() = default;
TreeArchive::TreeArchive(TreeArchive&&) noexcept = default;
TreeArchive& TreeArchive::operator=(TreeArchive&&) noexcept = default;

// Walks the path part by part and creates what is missing, so "a/b" makes both folders and a
// second call finds the same ones. The empty path gives the root. The reference stays valid as
// siblings are added, since nodes live on the heap behind unique_ptr.
TreeArchive::Node& TreeArchive::node(std::string_view folder_path) {
    Node* at = root_.get();
    while (!folder_path.empty()) {
        const size_t slash = folder_path.find('/');
        const std::string_view part = folder_path.substr(0, slash);
        Node* next = at->find(part);
        if (!next) {
            at->children.push_back({std::string(part), std::make_unique<Node>(), {}, {}, 1});
            next = at->children.back().folder.get();
        }
        at = next;
        folder_path = slash == std::string_view::npos ? "" : folder_path.substr(slash + 1);
    }
    return *at;
}

TreeArchive& TreeArchive::file(std::string_view path, std::string payload, uint16_t kind,
                               uint16_t ncw_version) {
    const size_t slash = path.rfind('/');
    Node& parent = node(slash == std::string_view::npos ? "" : path.substr(0, slash));
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    parent.children.push_back({std::string(name), nullptr, {}, ncw(payload, ncw_version), kind});
    return *this;
}

TreeArchive& TreeArchive::folder(std::string_view path) {
    node(path);
    return *this;
}

TreeArchive& TreeArchive::raw(std::string_view folder_path, RawRecord record) {
    node(folder_path).children.push_back({{}, nullptr, std::move(record), {}, 0});
    return *this;
}

TreeArchive& TreeArchive::version(uint16_t version) {
    version_ = version;
    return *this;
}

namespace {

struct Layout {
    std::map<const void*, uint64_t> directories;  // node → header position
    std::map<std::string, uint64_t> by_path;
    uint64_t end = 0;
};

// A template because a free function can't name the private TreeArchive::Node but can deduce it.
// The node takes the current end before its subfolders do, which gives the pre-order.
template <class Node>
void place(const Node& node, const std::string& path, Layout& layout) {
    layout.directories[&node] = layout.end;
    layout.by_path[path] = layout.end;
    layout.end += node.directory_size();
    for (const auto& child : node.children) {
        if (child.folder) place(*child.folder, path + child.name + "/", layout);
    }
}

}  // namespace

std::map<std::string, uint64_t> TreeArchive::directory_positions() const {
    Layout layout;
    place(*root_, "", layout);
    std::map<std::string, uint64_t> out;
    for (const auto& [path, position] : layout.by_path) {
        out[path.empty() ? path : path.substr(0, path.size() - 1)] = position;
    }
    return out;
}

// With the one file "a/b", the root takes 22 + 10 bytes, folder a starts at 32 with 32 bytes of
// its own, and the payload lies at 64. The root's record stores 32 plain, b's record 64 ^
// 0x6D1B7A1E = 0x6D1B7A5E.
std::string TreeArchive::bytes() const {
    Layout layout;
    place(*root_, "", layout);
    std::string out(layout.end, '\0');
    std::string payloads;
    uint64_t payload_at = layout.end;

    auto write = [&](auto&& self, const Node& node) -> void {
        std::string directory = directory_header(directory_magic, version_,
                                                 static_cast<uint32_t>(node.children.size()));
        for (const auto& child : node.children) {
            if (child.raw) {
                directory += record_bytes(*child.raw);
                continue;
            }
            RawRecord record{utf16(child.name), 0, child.kind, std::nullopt};
            if (child.folder) {
                record.value = static_cast<uint32_t>(layout.directories.at(child.folder.get()));
            } else {
                const auto position = static_cast<uint32_t>(payload_at);
                record.value = child.kind == 2 ? position ^ payload_key : position;
                payload_at += child.wrapped.size();
                payloads += child.wrapped;
            }
            directory += record_bytes(record);
        }
        // The replaced range is as long as the new bytes, so `out` keeps its size and the
        // positions stay true.
        out.replace(layout.directories.at(&node), directory.size(), directory);
        for (const auto& child : node.children) {
            if (child.folder) self(self, *child.folder);
        }
    };
    write(write, *root_);
    return out + payloads;
}

}  // namespace vantoria_test::formats
