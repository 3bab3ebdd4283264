// nkc::build and build_nkr over archive bytes in memory (first byte odd: the resource form).
// A cache file that is built has its header, entries that fill it exactly and the count its
// header states; the checkpoint is asked at least once per entry written.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/src/archive/file.hpp"
#include "core/src/nkc/nkc.hpp"

using namespace vantoria_core;

namespace {

uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool tree = data[0] & 1;
    archive::MemoryFile file(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    uint64_t checkpoints = 0;
    auto checkpoint = [&checkpoints] {
        ++checkpoints;
        return Result<void>{};
    };
    const auto built = tree ? nkc::build_nkr(file, checkpoint) : nkc::build(file, checkpoint);
    if (!built) return 0;
    const std::string& out = *built;
    if (out.size() < nkc::nkc_header_size || out.size() > nkc::max_nkc_size) __builtin_trap();
    if (u32_at(out, 0) != nkc::nkc_magic) __builtin_trap();
    // The entries follow one another up to the end of the file, each head and name inside it.
    uint64_t entries = 0;
    for (size_t at = nkc::nkc_header_size; at < out.size(); ++entries) {
        if (out.size() - at < nkc::entry_head_size) __builtin_trap();
        const uint64_t name_bytes = uint64_t{u32_at(out, at + 20)} * 2;
        at += nkc::entry_head_size;
        if (out.size() - at < name_bytes) __builtin_trap();
        at += name_bytes;
    }
    // The header counts every entry of the flat form, the top-level ones of the tree form.
    const uint64_t counted = u32_at(out, 32);
    if (tree ? entries < counted : entries != counted) __builtin_trap();
    if (checkpoints < entries) __builtin_trap();
    return 0;
}
