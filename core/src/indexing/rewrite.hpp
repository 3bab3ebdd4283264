#pragma once
// The rewrite of an instrument's sample references: every sample its zones play is resolved
// to one file of the installed library and its reference replaced by a path relative to the
// instrument's folder; the result is walked again and its file-name table verified.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/container/container.hpp"
#include "core/src/indexing/library.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_core::indexing {

inline constexpr uint32_t max_chunks = 200001;
inline constexpr uint32_t max_zones = 2000000;  // also the most groups

inline constexpr uint16_t program_chunk = 0x28;
inline constexpr uint16_t group_list_chunk = 0x33;
inline constexpr uint16_t zone_list_chunk = 0x34;

// One chunk of a chunk list: u16 id, u32 data length, data.
struct Chunk {
    uint16_t id;
    std::string_view data;
};
Result<std::vector<Chunk>> chunks(std::string_view bytes);

// A structure: kind 1 (u16 version, then three u32-length blocks: leading, fields, children)
// or kind 0 (raw: the rest of the buffer is its field block, version -1, no children).
struct Structure {
    int version;
    std::string_view fields;
    std::string_view children;
};
Result<Structure> structure(std::string_view bytes, uint64_t& cursor);

// The rewrite of one instrument at `instrument_path` (relative, plain names) inside the
// library folder, which is made canonical and walked for this instrument alone.
Result<std::string> rewrite(std::string_view instrument, const std::string& library_folder,
                            const std::string& instrument_path);
// The same over a library walked beforehand by the caller (one walk for many instruments).
Result<std::string> rewrite(std::string_view instrument, const Library& library,
                            const std::string& instrument_path);
// The same over a library shared by many instruments: walked at its first rewrite, its archive
// directories kept for the later ones.
Result<std::string> rewrite(std::string_view instrument, SharedLibrary& library,
                            const std::string& instrument_path);
// The same over any source of samples (tests and fuzzing use one without a file system).
Result<std::string> rewrite(std::string_view instrument, SampleSource& samples,
                            const std::string& instrument_path);

// The transform that rewrites the references of one preset; it keeps the table it wrote for
// the verification of the second walk.
class PresetRewrite final : public container::Transform {
  public:
    // `instrument_folder`: the instrument's folder relative to the library, as components;
    // nothing when the instrument path is empty (then no reference can be built).
    PresetRewrite(SampleSource& samples,
                  std::optional<std::vector<std::string_view>> instrument_folder)
        : samples_(samples), folder_(std::move(instrument_folder)) {}
    Result<std::string> operator()(std::string_view preset) override;
    const std::optional<std::string>& expected_table() const { return expected_; }

  private:
    Result<sample_paths::SamplePath> reference(const sample_paths::SamplePath& stored,
                                               const std::string& file);
    Result<uint64_t> seconds(const std::string& file);

    SampleSource& samples_;
    std::optional<std::vector<std::string_view>> folder_;
    std::optional<std::string> expected_;
    std::map<std::string, uint64_t> times_;
};

// The transform of the second walk: the table found must be the one written.
class Verification final : public container::Transform {
  public:
    explicit Verification(const std::optional<std::string>& expected) : expected_(expected) {}
    Result<std::string> operator()(std::string_view preset) override;
    bool verified() const { return verified_; }

  private:
    const std::optional<std::string>& expected_;
    bool verified_ = false;
};

}  // namespace vantoria_core::indexing
