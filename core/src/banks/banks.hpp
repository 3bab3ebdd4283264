#pragma once
// Bank names of an instrument: the list of names in its one SoundInfo frame (item id 108).
// A strict read-only parser finds the frame and records where the names and every enclosing
// length lie; a change splices the new first name in and adjusts those lengths.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_core::banks {

inline constexpr uint64_t min_instrument_size = 48;
inline constexpr uint64_t max_instrument_size = uint64_t{128} << 20;
inline constexpr uint64_t max_items = 10000;
inline constexpr unsigned max_depth = 32;
inline constexpr uint32_t max_children = 4096;
inline constexpr uint32_t max_banks = 64;
inline constexpr size_t max_name_characters = 160;

struct Banks {
    std::vector<std::string> names;                    // in stored order
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // each name's counted text [start, end)
    std::vector<uint64_t> parents;  // u64 lengths enclosing the names: items, then frames
};

// `name` as the first bank name; verified by reading the result back and undoing the change.
Result<std::string> patch(std::string_view instrument, std::string_view name);
// The record of the instrument's single SoundInfo.
Result<Banks> inspect(std::string_view instrument);
// New bytes with `name` in place of the first bank name and the lengths in `banks.parents`
// adjusted by the difference.
Result<std::string> replace(std::string_view instrument, const Banks& banks, std::string_view name);

struct Parser {
    std::string_view input;
    std::vector<Banks> found;
    uint64_t items = 0;

    // Each returns the offset just after the item or frame.
    Result<uint64_t> item(uint64_t offset, uint64_t limit, const std::vector<uint64_t>& parents,
                          unsigned depth);
    Result<uint64_t> data(uint64_t offset, uint64_t limit, const std::vector<uint64_t>& parents,
                          unsigned depth);

  private:
    Result<void> soundinfo(uint64_t frame, uint64_t end, const std::vector<uint64_t>& parents);
};

}  // namespace vantoria_core::banks
