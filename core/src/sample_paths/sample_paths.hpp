#pragma once
// Sample paths and the file-name table of an instrument's preset (chunks 0x3D and 0x4B).
//
// A sample path is a list of typed segments: drive, texts of several kinds (folder, file
// name, archive name, ...), parent steps and skipped segments. Decoding a table and encoding
// it unchanged reproduces the chunk byte for byte.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_core::sample_paths {

// Segment kind bytes of the stored form.
inline constexpr uint8_t drive_kind = 0;
inline constexpr uint8_t text_kind = 1;
inline constexpr uint8_t folder_kind = 2;
inline constexpr uint8_t parent_kind = 3;
inline constexpr uint8_t file_kind = 4;
inline constexpr uint8_t skipped_kind = 6;
inline constexpr uint8_t monolith_kind = 8;  // archive segments: the name of an archive file;
inline constexpr uint8_t resource_kind = 9;  // the segments after it are the path inside it

inline constexpr uint16_t table_chunk = 0x3D;
inline constexpr uint16_t versioned_table_chunk = 0x4B;

inline constexpr uint32_t max_segments = 4096;
inline constexpr uint32_t max_paths = 2000000;
inline constexpr size_t extra_size = 28;
inline constexpr size_t header_size = 8;
inline constexpr size_t trailer_size = 24;

struct Drive {
    uint16_t value = 0;  // the first stored byte is the low byte
    bool operator==(const Drive&) const = default;
};
struct TextSegment {
    uint8_t kind = folder_kind;  // 1, 2, 4, 8 or 9
    std::string text;            // UTF-8
    bool operator==(const TextSegment&) const = default;
};
struct Parent {
    bool operator==(const Parent&) const = default;
};
struct Skipped {
    bool operator==(const Skipped&) const = default;
};
using Segment = std::variant<Drive, TextSegment, Parent, Skipped>;

bool is_text_kind(uint8_t kind);
bool is_archive_kind(uint8_t kind);

class SamplePath {
  public:
    SamplePath() = default;
    SamplePath(std::initializer_list<Segment> segments);
    explicit SamplePath(const std::vector<Segment>& segments);

    // A text segment must carry a text kind (1, 2, 4, 8 or 9); anything else is a programming
    // error and throws std::invalid_argument.
    void push_back(const Segment& segment);

    // Reads the stored form at `position` within `bytes`; on success moves `position` past it.
    static Result<SamplePath> read(std::string_view bytes, uint64_t& position);
    // Appends the stored form.
    void write(std::string& out) const;

    size_t size() const { return count_; }
    std::vector<Segment> segments() const;

    // The name to look the sample up by: the first archive segment's text, else the last
    // file-name segment's, else the last text segment's (kinds 1, 2, 8, 9).
    std::optional<std::string_view> basename() const;
    // The position of the first archive segment.
    std::optional<size_t> archive_index() const;
    // The segments up to and including the first archive segment (all when there is none) as
    // texts: a text as itself, a parent as "..", a drive as its two bytes (trimmed) and ":";
    // skipped segments give nothing.
    std::vector<std::string> disk_parts() const;
    // The path inside the archive: the non-empty texts and parents ("..") after the first
    // archive segment, joined with "/"; nothing without an archive segment.
    std::optional<std::string> internal() const;

    bool operator==(const SamplePath&) const = default;

  private:
    struct View;
    template <class Visit>
    void visit(Visit&& visit) const;

    // Packed segments: the kind byte, then two bytes for a drive or, for a text, a u32 byte
    // length and the UTF-8 bytes. A path of many tiny segments costs about its stored size.
    std::string packed_;
    uint32_t count_ = 0;
};

struct Table {
    std::vector<SamplePath> leading_paths;             // versions 1 and 2: the first path list
    std::vector<SamplePath> paths;                     // the sample list that zones index
    std::vector<std::array<char, extra_size>> extras;  // version 3: the record after each path
    std::array<char, header_size> header{};            // version 3: after the entry count
    std::array<char, trailer_size> trailer{};          // version 3: after the last record
    std::string tail;                                  // everything after the lists
    uint16_t chunk = versioned_table_chunk;
    uint16_t version = 1;  // 1 for chunk 0x3D

    static Result<Table> parse(uint16_t chunk, std::string_view data);
    std::string serialize() const;

    bool operator==(const Table&) const = default;
};

}  // namespace vantoria_core::sample_paths
