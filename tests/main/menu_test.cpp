/*
 * Checks the menus that menu_table builds for a language code. The first test compares titles and
 * labels in three languages; the second uses the Portuguese table alone for kinds, the quit
 * identifier, shortcuts and editing actions.
 */
#include "desktop/src/main/menu.hpp"

#include <gtest/gtest.h>

namespace vantoria_test {
namespace {

using vantoria_desktop::platform::window::MenuItem;

// A separator comes out as an empty string, so comparing the lists also checks where it stands.
std::vector<std::string> labels(const vantoria_desktop::platform::window::Submenu& submenu) {
    std::vector<std::string> result;
    for (const auto& item : submenu.items)
        result.push_back(item.label);
    return result;
}

TEST(Menu, LabelsInEachLanguage) {
    struct Case {
        const char* language;
        std::vector<std::string> first;
        std::string edit;
        std::vector<std::string> editing;
    } cases[] = {
        {"pt",
         {"Sair do Vantoria"},
         "Editar",
         {"Desfazer", "Refazer", "", "Recortar", "Copiar", "Colar", "Selecionar tudo"}},
        {"en",
         {"Quit Vantoria"},
         "Edit",
         {"Undo", "Redo", "", "Cut", "Copy", "Paste", "Select all"}},
        {"es",
         {"Salir de Vantoria"},
         "Editar",
         {"Deshacer", "Rehacer", "", "Cortar", "Copiar", "Pegar", "Seleccionar todo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        auto table = vantoria_desktop::menu_table(c.language);
        // Stops the test here if the size is wrong, since the lines below index both submenus.
        ASSERT_EQ(table.size(), 2u);
        EXPECT_EQ(table[0].title, "Vantoria");
        EXPECT_EQ(labels(table[0]), c.first);
        EXPECT_EQ(table[1].title, c.edit);
        EXPECT_EQ(labels(table[1]), c.editing);
    }
}

TEST(Menu, KeyEquivalentsAndActions) {
    auto table = vantoria_desktop::menu_table("pt");
    const auto& quit = table[0].items[0];
    EXPECT_EQ(quit.kind, MenuItem::Kind::custom);
    EXPECT_EQ(quit.identifier, "quit");
    EXPECT_EQ(quit.shortcut->letter, 'q');
    using vantoria_desktop::platform::window::Editing;
    // Undo and redo share the letter z, so the shift flag is what tells them apart.
    struct Expected {
        Editing editing;
        char letter;
        bool shift;
    } expected[] = {{Editing::undo, 'z', false},  {Editing::redo, 'z', true},
                    {Editing::cut, 'x', false},   {Editing::copy, 'c', false},
                    {Editing::paste, 'v', false}, {Editing::select_all, 'a', false}};
    std::vector<MenuItem> editing;
    // Leaves the separator out: seven items become six, which line up with `expected` by index.
    for (const auto& item : table[1].items)
        if (item.kind == MenuItem::Kind::editing) editing.push_back(item);
    // Must stop the test on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ(editing.size(), std::size(expected));
    for (size_t i = 0; i < editing.size(); ++i) {
        SCOPED_TRACE(editing[i].label);
        EXPECT_EQ(editing[i].editing, expected[i].editing);
        EXPECT_EQ(editing[i].shortcut->letter, expected[i].letter);
        EXPECT_EQ(editing[i].shortcut->shift, expected[i].shift);
    }
    // The filter above would hide a separator that moved, so its place after undo and redo, index
    // 2, is checked on the unfiltered items.
    EXPECT_EQ(table[1].items[2].kind, MenuItem::Kind::separator);
}

}  // namespace
}  // namespace vantoria_test
