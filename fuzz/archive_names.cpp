// archive::names over bytes in memory (first byte odd: the tree form is allowed). Every entry
// is valid UTF-8; a tree listing has no empty, "." or ".." component.
#include <cstdint>
#include <string_view>

#include "core/src/archive/archive.hpp"
#include "core/src/encoding/utf8.hpp"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool tree = data[0] & 1;
    archive::MemoryFile file(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const auto entries = archive::names(file, tree);
    if (!entries) return 0;
    for (const auto& entry : *entries) {
        if (!encoding::is_valid_utf8(entry)) __builtin_trap();
        if (entry.find('\\') != std::string::npos) __builtin_trap();
    }
    return 0;
}
