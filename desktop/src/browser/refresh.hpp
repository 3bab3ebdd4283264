#pragma once
// Moving Kontakt's library browser caches aside so that Kontakt 7 and 8 rebuild them on their
// next start, and the one way a Kontakt file is moved aside: into ".vt-browser-backups/<id>/"
// beside it, never deleted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/native/native.hpp"

namespace vantoria_desktop::browser {

using vantoria_core::Result;

inline constexpr const char* backups_folder = ".vt-browser-backups";

// The music-host check that runs before Kontakt's files are moved or written.
using IdleCheck = std::function<Result<void>()>;

// Moves the Kontakt 7 and 8 library databases of the user at `home`, and the library's own
// browser cache files (found by the SNPID in `xml`), aside. The result lists the versions whose
// database was moved, ascending.
Result<std::vector<uint32_t>> refresh(std::string_view xml, const std::string& home,
                                      const IdleCheck& idle = native::ensure_idle);

// Moves the file at `path` into its folder's ".vt-browser-backups/<backup_id>/".
Result<void> park(const std::string& path, const std::string& backup_id,
                  const IdleCheck& idle = native::ensure_idle);

// The three-character SNPID of a ProductHints text, when it holds exactly one SNPID element.
std::optional<std::string> snpid(std::string_view xml);
// Whether `name` is a browser cache file of the library with that SNPID: "K" + SNPID, optional
// digits, ".cache".
bool is_cache_file(std::string_view name, std::string_view snpid);

}  // namespace vantoria_desktop::browser
