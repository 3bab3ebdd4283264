#pragma once
// Checked access to files the program does not own outright: no links, no shared files, no
// special files, size limits chosen by the caller.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_privileged::kontakt {

using vantoria_core::Result;

// Largest file `replace` reads back (256 MiB).
inline constexpr std::uint64_t replace_limit = 268'435'456;

// Checks a path before it is read or written: absolute without "..", every folder above it a
// real folder (created one level at a time when `create` is set), and the target absent or a
// regular file with a single link.
Result<void> safe(const std::string& path, bool create);

// The whole file at `path` (checked by `safe`, opened without following links), at most
// `limit` bytes.
Result<std::string> read(const std::string& path, std::uint64_t limit);

// Replaces the whole file with `bytes` (mode 0644) unless another process is changing it at
// the same moment, and confirms the write by reading it back. Missing folders are created.
Result<void> replace(const std::string& path, std::string_view bytes);

}  // namespace vantoria_privileged::kontakt
