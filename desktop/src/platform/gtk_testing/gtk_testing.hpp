#pragma once
// Driving the toolkit from tests: running the loop until something holds, reading what the
// window shows, pressing its keys and answering its dialogs as a user would.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/src/platform/webview/webview.hpp"
#include "desktop/src/platform/window/window.hpp"

namespace vantoria_desktop::platform::gtk_testing {

struct Size {
    int width = 0;
    int height = 0;
};

// Iterates the main loop until `done` holds or the time is up; whether it held. The default
// limit is a bound on a hang, far above a healthy step of the window on a loaded machine.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::minutes(3));
// Iterates the main loop for a while.
void pump_for(std::chrono::milliseconds duration);

Size content_size(window::Window& window);  // the allocation of the window's content
Size icon_size(window::Window& window);
void resize(window::Window& window, int width, int height);  // asks the window for an outer size
bool visible(window::Window& window);

// The submenu titles and their item labels as the menu bar shows them ("" for a separator).
std::vector<std::pair<std::string, std::vector<std::string>>> menu_labels(window::Window& window);
// Chooses the menu item with this label, as a click would.
bool choose_menu_item(window::Window& window, const std::string& label);
// Presses Control (and Shift) with a letter in the window.
void press_shortcut(window::Window& window, char letter, bool shift = false);
// Asks the window to close, as its close button does.
void request_close(window::Window& window);

// Whether the page is still loading (its pictures and other resources included).
bool loading(webview::WebView& view);

// Evaluates a script in the page and waits for its value as JSON text; nothing on failure.
std::optional<std::string> evaluate(webview::WebView& view, const std::string& script);

// What a dialog showed, and how the test answered it.
struct DialogSeen {
    std::string title;
    std::string text;                  // message dialogs; folder pickers: the question above
                                       // the folders
    std::string folder;                // folder pickers: the folder it opened in
    std::vector<std::string> buttons;  // the labels of its buttons as shown, mnemonics removed
    int shown_windows = 0;  // toplevel windows on screen while it was shown, itself included
};
// From now on, answers every modal dialog that appears: a folder picker with the folder that
// `choose` returns (cancelled when nothing), a message dialog with OK. Each one is recorded.
void answer_dialogs(std::function<std::optional<std::string>(const DialogSeen&)> choose,
                    std::vector<DialogSeen>* seen);
void stop_answering_dialogs();

// The number of toplevel windows that are shown.
int shown_windows();

// Evaluates `script` `count` times in the page, without waiting in between, and waits for the
// last evaluation to finish.
void evaluate_repeatedly(webview::WebView& view, const std::string& script, int count);

// Saves the whole screen of the display as a PNG file; fails with the toolkit's text.
vantoria_core::Result<void> save_screenshot(const std::string& path);

}  // namespace vantoria_desktop::platform::gtk_testing
