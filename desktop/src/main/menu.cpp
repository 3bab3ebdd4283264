#include "desktop/src/main/menu.hpp"

#include "core/src/result/page_text.hpp"
#include "desktop/src/locale/locale.hpp"

namespace vantoria_desktop {

namespace {

using platform::window::Editing;
using platform::window::MenuItem;
using platform::window::Shortcut;

MenuItem editing(std::string label, Editing action, Shortcut shortcut) {
    return {MenuItem::Kind::editing, std::move(label), "", action, shortcut};
}

}  // namespace

std::vector<platform::window::Submenu> menu_table(std::string_view language) {
    auto text = [&](const char* portuguese) { return locale::translate(language, portuguese); };
    MenuItem quit{MenuItem::Kind::custom, text("Sair do Vantoria"_tr), quit_identifier,
                  Editing::undo, Shortcut{'q', false}};
    MenuItem separator{MenuItem::Kind::separator, "", "", Editing::undo, std::nullopt};
    return {
        // The first submenu keeps its title in every language.
        {"Vantoria", {quit}},
        {text("Editar"),
         {editing(text("Desfazer"), Editing::undo, {'z', false}),
          editing(text("Refazer"), Editing::redo, {'z', true}), separator,
          editing(text("Recortar"), Editing::cut, {'x', false}),
          editing(text("Copiar"), Editing::copy, {'c', false}),
          editing(text("Colar"), Editing::paste, {'v', false}),
          editing(text("Selecionar tudo"), Editing::select_all, {'a', false})}},
    };
}

std::vector<platform::window::Submenu> menu(platform::window::Window& window) {
    auto table = menu_table(locale::language());
    window.set_menu(table);
    return table;
}

}  // namespace vantoria_desktop
