/*
 * Runs the program's entry point with no home folder set and checks that one translated failure
 * dialog appears, without a main window, and that the result is still zero.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/src/locale/locale.hpp"
#include "desktop/src/main/start.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "tests/support/display/display.hpp"

namespace vantoria_test {
namespace {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;

TEST(Start, WithoutHomeShowsTheFailureDialogAloneAndEndsWithZero) {
    use_private_display();
    ::unsetenv("HOME");
    std::vector<gtk_testing::DialogSeen> seen;
    // Set up before main runs, because the dialog is shown and closed within that call. No answer
    // function is given; the dialog is just recorded.
    gtk_testing::answer_dialogs(nullptr, &seen);
    EXPECT_EQ(vantoria_desktop::main(), 0);
    gtk_testing::stop_answering_dialogs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Vantoria");
    EXPECT_EQ(seen[0].text, vantoria_desktop::locale::text("Pasta de usuário não encontrada."));
    const std::string& language = vantoria_desktop::locale::language();
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{language == "pt"   ? "Fechar"
                                                        : language == "es" ? "Cerrar"
                                                                           : "Close"});
    EXPECT_EQ(seen[0].shown_windows, 1);  // the dialog, and no main window
}

}  // namespace
}  // namespace vantoria_test
