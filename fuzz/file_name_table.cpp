// Table::parse on any chunk (first byte odd: 0x4B, even: 0x3D). A table that parses must
// serialize back to exactly its input, and the views of every path must hold up.
#include <cstdint>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/sample_paths/sample_paths.hpp"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint16_t chunk =
        data[0] & 1 ? sample_paths::versioned_table_chunk : sample_paths::table_chunk;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto table = sample_paths::Table::parse(chunk, bytes);
    if (!table) return 0;
    if (table->serialize() != bytes) __builtin_trap();
    for (const auto& path : table->paths) {
        const auto name = path.basename();
        if (name && !encoding::is_valid_utf8(*name)) __builtin_trap();
        const auto index = path.archive_index();
        if (index.has_value() != path.internal().has_value()) __builtin_trap();
        if (path.disk_parts().size() > path.size()) __builtin_trap();
        if (sample_paths::SamplePath(path.segments()) != path) __builtin_trap();
    }
    return 0;
}
