#pragma once
// The native dialogs: the folder picker and the message dialog. Both are modal and run on the
// main thread until the user answers.
#include <optional>
#include <string>

namespace vantoria_desktop::platform::window {
class Window;
}

namespace vantoria_desktop::platform::dialogs {

// Lets the user choose one folder, starting in `start`. The chosen folder's full path (bytes as
// the file system gives them), nothing when the user cancels. `parent` may be null.
std::optional<std::string> pick_folder(window::Window* parent, const std::string& title,
                                       const std::string& start);

// An informational message with one OK button; returns once it is dismissed. `parent` may be null.
void show_message(window::Window* parent, const std::string& title, const std::string& text);

}  // namespace vantoria_desktop::platform::dialogs
