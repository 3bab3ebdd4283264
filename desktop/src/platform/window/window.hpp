#pragma once
// The application's one window on the toolkit: its title, sizes and icon, the menu bar above the
// content and the close request.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/images/images.hpp"

namespace vantoria_desktop::platform::window {

using vantoria_core::Result;

// Connects to the display; must come first, on the main thread. Fails with the toolkit's text.
Result<void> open_display();

// Runs the toolkit's event loop on the main thread until quit_loop (or the process ends).
void run_loop();
void quit_loop();

// The standard editing actions of the menu, carried out on the focused text of the content.
enum class Editing { undo, redo, cut, copy, paste, select_all };

// A key equivalent: the primary modifier (Control here) with a letter, and Shift when asked.
struct Shortcut {
    char letter = 0;  // lower case
    bool shift = false;
};

struct MenuItem {
    enum class Kind { custom, editing, separator };
    Kind kind = Kind::custom;
    std::string label;
    std::string identifier;  // custom items: handed to the menu receiver
    Editing editing = Editing::undo;
    std::optional<Shortcut> shortcut;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct Settings {
    std::string title;
    int width = 0;  // inner size of the content, in logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    const images::Pixels* icon = nullptr;
};

class Window {
  public:
    struct Native;  // the toolkit's objects, for the rest of the platform layer

    // Makes the window, hidden; fails with the toolkit's text.
    static Result<std::unique_ptr<Window>> create(const Settings& settings);
    ~Window();  // the window goes away with everything inside it
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Builds the menu bar above the content. Custom items go to the menu receiver, editing items
    // to the editing target.
    void set_menu(const std::vector<Submenu>& submenus);
    // Called instead of closing when the user asks the window to close.
    void on_close_request(std::function<void()> handler);
    // Shows the window at its inner size.
    void show();
    // Raises the shown window above the others and gives it the focus.
    void present();

    Native& native() { return *native_; }

  private:
    explicit Window(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// The process-wide receiver of the identifiers of chosen custom menu items (main thread).
void set_menu_receiver(std::function<void(const std::string& identifier)> receiver);

}  // namespace vantoria_desktop::platform::window
