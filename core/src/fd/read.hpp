#pragma once
// Reading from a descriptor: one read, an exact number of bytes, everything up to a number of
// bytes, or everything up to the end within a limit.
#include <cstddef>
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_core {

// One read(2) of at most `size` bytes, retried when interrupted; 0 at the end of the input.
Result<size_t> read_some(int fd, char* into, size_t size);
// Exactly `size` bytes ("failed to fill whole buffer" when the input ends first).
Result<void> read_exactly(int fd, char* into, size_t size);
// What is there from the current position, up to the end or `limit` bytes, whichever comes first
// (ask for one more than a limit to tell an input that is longer).
Result<std::string> read_at_most(int fd, size_t limit);
// Everything from the current position to the end; fails with too_large_message when there is
// more than `cap` bytes.
Result<std::string> read_all(int fd, size_t cap);

inline constexpr const char* too_large_message = "Arquivo grande demais.";

}  // namespace vantoria_core
