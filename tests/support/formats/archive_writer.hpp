#pragma once
// Writers of monolith (flat) and resource (tree) archives whose file entries carry NCW heads:
// 31 bytes (u32 magic 0x16CCF80A, u16 version, u32 payload size at byte 19) before the payload.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_test::formats {

inline constexpr uint32_t ncw_magic = 0x16CCF80A;

// An NCW head followed by `payload`.
std::string ncw(std::string_view payload, uint16_t version = 0x0110);

// A directory record given byte for byte: `name` is UTF-16LE bytes as stored; `size` defaults
// to 8 + the name's length.
struct RawRecord {
    std::string name;
    uint32_t value = 0;
    uint16_t kind = 2;
    std::optional<uint16_t> size;
};
// UTF-16LE bytes of a name (no count), for RawRecord::name.
std::string utf16(std::string_view utf8);

// A monolith: header, records, then the NCW-wrapped payloads back to back in record order.
class FlatArchive {
  public:
    FlatArchive& file(std::string name, std::string payload = "x", uint16_t ncw_version = 0x0110);
    // A record with no payload of its own.
    FlatArchive& raw(RawRecord record);
    FlatArchive& version(uint16_t version);
    FlatArchive& count(uint32_t count);  // the header's record count, in place of the real one
    FlatArchive& magic(uint32_t magic);

    std::string bytes() const;

  private:
    struct Entry {
        RawRecord record;
        std::optional<std::string> wrapped;  // NCW head + payload
    };
    std::vector<Entry> entries_;
    uint16_t version_ = 0x0110;
    std::optional<uint32_t> count_;
    uint32_t magic_ = 0x5E70AC54;
};

// A resource archive: the root directory at 0, every subdirectory header after it in
// pre-order, then the payloads. Folders are made from the "/"-separated paths given.
class TreeArchive {
  public:
    TreeArchive();
    ~TreeArchive();
    TreeArchive(TreeArchive&&) noexcept;
    TreeArchive& operator=(TreeArchive&&) noexcept;

    // A file entry; kind 2 stores the position XOR 0x6D1B7A1E, kind 4 the position itself.
    TreeArchive& file(std::string_view path, std::string payload = "x", uint16_t kind = 2,
                      uint16_t ncw_version = 0x0111);
    TreeArchive& folder(std::string_view path);
    // A record given byte for byte in the folder at `folder_path` ("" for the root).
    TreeArchive& raw(std::string_view folder_path, RawRecord record);
    TreeArchive& version(uint16_t version);  // of every directory header

    std::string bytes() const;
    // Where each folder's header lies in bytes() ("" is the root, 0).
    std::map<std::string, uint64_t> directory_positions() const;

  private:
    struct Node;
    Node& node(std::string_view folder_path);
    std::unique_ptr<Node> root_;
    uint16_t version_ = 0x0111;
};

}  // namespace vantoria_test::formats
