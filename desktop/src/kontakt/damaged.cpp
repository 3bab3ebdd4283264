/*
 * Names the file behind a failure and moves an unreadable record to a fresh random name beside it,
 * which frees the original path.
 */
#include "desktop/src/kontakt/damaged.hpp"

#include <fcntl.h>
#include <stdio.h>

#include "core/src/random/random.hpp"

namespace vantoria_desktop::kontakt {

vantoria_core::Error naming(vantoria_core::Error error, const std::string& path) {
    return std::move(error).naming(path);
}

Result<std::string> set_aside(const std::string& path) {
    const std::string kept = path + ".damaged-" + vantoria_core::random::uuid_v4();
    // The check for a taken name and the rename are one kernel step, so no file can appear in
    // between.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0)
        return vantoria_core::os_failure_at(path);
    return kept;
}

}  // namespace vantoria_desktop::kontakt
