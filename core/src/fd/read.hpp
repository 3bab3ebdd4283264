#pragma once
// Reading from a descriptor: one read, or everything up to the end within a limit.
#include <cstddef>
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_core {

// One read(2) of at most `size` bytes, retried when interrupted; 0 at the end of the input.
Result<size_t> read_some(int fd, char* into, size_t size);
// Everything from the current position to the end; fails with too_large_message when there is
// more than `cap` bytes.
Result<std::string> read_all(int fd, size_t cap);

inline constexpr const char* too_large_message = "Arquivo grande demais.";

}  // namespace vantoria_core
