#pragma once
// The native dialogs: the folder picker and the message dialog. Both are modal and run on the
// main thread until the user answers.
#include <optional>
#include <string>

namespace vantoria_desktop::platform::window {
class Window;
}

namespace vantoria_desktop::platform::dialogs {

// The labels of the folder picker's two buttons, in the interface language.
struct FolderPickerButtons {
    std::string cancel;
    std::string open;
};

// Lets the user choose one folder, starting in `start`. The chosen folder's full path (bytes as
// the file system gives them), nothing when the user cancels. `parent` may be null.
std::optional<std::string> pick_folder(window::Window* parent, const std::string& title,
                                       const std::string& start,
                                       const FolderPickerButtons& buttons);

// An informational message with one button labelled `dismiss`; returns once it is dismissed.
// `parent` may be null.
void show_message(window::Window* parent, const std::string& title, const std::string& text,
                  const std::string& dismiss);

}  // namespace vantoria_desktop::platform::dialogs
