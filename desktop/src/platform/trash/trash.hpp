#pragma once
// Moving a file or folder to the user's Trash (the freedesktop Trash).
#include <string>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::trash {

// Moves the item at `path` to the Trash; fails with the system's text.
vantoria_core::Result<void> move_to_trash(const std::string& path);

}  // namespace vantoria_desktop::platform::trash
