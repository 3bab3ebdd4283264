#pragma once
// The menu bar: "Vantoria" with the quit item, and the editing menu.
#include <string>
#include <vector>

#include "desktop/src/platform/window/window.hpp"

namespace vantoria_desktop {

inline constexpr const char* quit_identifier = "quit";

// The menu bar's submenus with their labels in a language ("pt", "es" or "en").
std::vector<platform::window::Submenu> menu_table(std::string_view language);

// Builds the menu bar, labelled in the interface language, into the window; returns what it holds.
std::vector<platform::window::Submenu> menu(platform::window::Window& window);

}  // namespace vantoria_desktop
