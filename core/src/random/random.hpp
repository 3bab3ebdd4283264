#pragma once
// Secure random bytes (getrandom) and version-4 UUIDs.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantoria_core::random {

// `size` bytes from the kernel's secure source; a failure of the source is an internal fault.
std::string bytes(size_t size);
// A fresh version-4 UUID, lower case and hyphenated (36 characters).
std::string uuid_v4();
// Whether the text is a UUID in the 8-4-4-4-12 hexadecimal form (either case).
bool is_uuid(std::string_view text);

}  // namespace vantoria_core::random
