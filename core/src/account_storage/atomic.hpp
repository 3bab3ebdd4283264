#pragma once
// Whole-file replacement: a reader sees the old content or the new one, never a mixture.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_core::account_storage {

// Writes `content` to a fresh hidden ".vt-<uuid>.tmp" (mode 0600) beside `target`, flushes it
// to the device and renames it over `target`. The parent folder must exist. On failure the
// temporary file is removed and `target` is unchanged.
Result<void> atomic(const std::string& target, std::string_view content);
// The same, giving the new file `mode` (umask not applied) on its descriptor before the rename,
// so the target never carries another mode.
Result<void> atomic(const std::string& target, std::string_view content, mode_t mode);

// Seconds since 1970-01-01 UTC, with the fraction of the system clock.
double now();

}  // namespace vantoria_core::account_storage
