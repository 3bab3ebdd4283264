#pragma once
// HFS paths: the volume name and the folder names separated by ":", as Kontakt's registration
// records name a library folder.
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_privileged::kontakt {

using vantoria_core::Result;

// The HFS form of a folder, ending in exactly one ":". "/Volumes/V/a" names volume V
// ("V:a:"); any other absolute path lies on the start-up volume ("Macintosh HD:Users:a:").
// A ":" inside a folder name is written "/".
Result<std::string> hfs(std::string_view folder,
                        std::string_view startup_volume = vantoria_build::startup_volume);

// The folders an HFS text may name, in the order to try them: under /Volumes, then on the root
// volume. Trailing ":" are dropped and the rest split at every ":" (empty pieces stay); fewer
// than two pieces name no folder.
std::vector<std::string> hfs_candidates(std::string_view text);

}  // namespace vantoria_privileged::kontakt
