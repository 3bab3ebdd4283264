#pragma once
// Builders of stored sample paths and file-name tables, written byte by byte on their own so
// that they check the readers rather than mirror them.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vantoria_test::formats {

// u32 count of UTF-16 units, then the UTF-16LE units of `utf8`.
std::string counted_text(std::string_view utf8);
void put16(std::string& out, uint16_t value);
void put32(std::string& out, uint32_t value);
void put64(std::string& out, uint64_t value);

// One stored segment: its kind byte and payload bytes.
struct StoredSegment {
    uint8_t kind;
    std::string payload;
};
StoredSegment drive(uint8_t first, uint8_t second);
StoredSegment text(std::string_view utf8);      // kind 1
StoredSegment folder(std::string_view utf8);    // kind 2
StoredSegment parent();                         // kind 3
StoredSegment file(std::string_view utf8);      // kind 4
StoredSegment skipped();                        // kind 6
StoredSegment monolith(std::string_view utf8);  // kind 8
StoredSegment resource(std::string_view utf8);  // kind 9
StoredSegment raw_segment(uint8_t kind, std::string payload = {});

// u32 segment count, then each segment's kind byte and payload.
std::string stored_path(const std::vector<StoredSegment>& segments);
std::string stored_path(std::initializer_list<StoredSegment> segments);

// A file-name table chunk's data. Version 0 means chunk 0x3D (no version field).
class FileNameTable {
  public:
    static FileNameTable chunk3d() { return FileNameTable(0); }
    static FileNameTable version(uint16_t version) { return FileNameTable(version); }

    uint16_t chunk() const { return version_ == 0 ? 0x3D : 0x4B; }

    FileNameTable& leading(std::string stored);  // versions 0, 1, 2
    // A sample path; in version 3 followed by its 28-byte record (made from `fill`).
    FileNameTable& path(std::string stored, char fill = '\x5A');
    FileNameTable& tail(std::string bytes);
    FileNameTable& header(std::string eight_bytes);
    FileNameTable& trailer(std::string twenty_four_bytes);
    // Replaces the stored counts (version 3: the entry count h) with a value of one's own.
    FileNameTable& count_override(uint32_t count);

    std::string bytes() const;

  private:
    explicit FileNameTable(uint16_t version) : version_(version) {}
    uint16_t version_;
    std::vector<std::string> leading_;
    std::vector<std::string> paths_;
    std::vector<char> fills_;
    std::string tail_;
    std::string header_ = std::string("HEADER08");
    std::string trailer_ = std::string("TRAILER-TWENTY-FOUR-BYTE");
    bool override_ = false;
    uint32_t count_ = 0;
};

}  // namespace vantoria_test::formats
