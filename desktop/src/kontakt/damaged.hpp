#pragma once
// Record files that cannot be read as what they should hold. A file of the application's own
// is set aside beside itself, never deleted, so that it can be rebuilt from what is on disk;
// every such failure names the file, so that the user knows which one it was.
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::kontakt {

using vantoria_core::Result;

// A record file of the application's own that reads as JSON but holds no object.
inline constexpr const char* not_an_object_message = "Histórico inválido";

// `message` followed by the file it is about: "Cadastro inválido (/path/file.json)". A failure
// of the system that already names its file, the one closest to the fault, stays as it is.
vantoria_core::Error naming(vantoria_core::Error error, const std::string& path);

// Renames `path` (links not followed) to "<path>.damaged-<uuid>" in the same folder; the new
// path. Nothing already there is replaced.
Result<std::string> set_aside(const std::string& path);

}  // namespace vantoria_desktop::kontakt
