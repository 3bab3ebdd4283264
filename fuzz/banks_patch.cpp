// banks::inspect and patch on any bytes. A patched instrument reads back with the new first
// name, and patching the old name back restores the input byte for byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/banks/banks.hpp"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto found = banks::inspect(input);
    if (!found) return 0;
    if (found->names.empty() || found->names.size() != found->spans.size()) __builtin_trap();
    const std::string name = found->names.front() == "Fuzz Bank" ? "Other Bank" : "Fuzz Bank";
    const auto patched = banks::patch(input, name);
    if (!patched) return 0;
    const auto again = banks::inspect(*patched);
    if (!again || again->names.front() != name) __builtin_trap();
    const auto back = banks::patch(*patched, found->names.front());
    if (back && *back != input) __builtin_trap();
    return 0;
}
