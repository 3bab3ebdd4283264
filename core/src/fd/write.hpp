#pragma once
// Writing a whole buffer to a descriptor and flushing it to the device.
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core {

// Writes every byte (short writes continue, EINTR is retried); a write that accepts nothing
// fails with "failed to write whole buffer".
Result<void> write_all(int fd, std::string_view bytes);
// fsync, retried when interrupted.
Result<void> flush(int fd);

}  // namespace vantoria_core
