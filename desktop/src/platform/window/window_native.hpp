#pragma once
// The toolkit side of a Window, shared inside the platform layer only.
#include <gtk/gtk.h>

#include "desktop/src/platform/window/window.hpp"

namespace vantoria_desktop::platform::window {

struct Window::Native {
    GtkWidget* window = nullptr;
    GtkWidget* column = nullptr;  // menu bar above, content below
    GtkWidget* menu_bar = nullptr;
    GtkWidget* content =
        nullptr;  // holds the window's one content widget, at least the minimum size
    GtkAccelGroup* accelerators = nullptr;
    int width = 0;
    int height = 0;
    std::function<void()> close_request;
    // Set by the content that carries out the editing items.
    std::function<void(Editing)> editing;
};

}  // namespace vantoria_desktop::platform::window
