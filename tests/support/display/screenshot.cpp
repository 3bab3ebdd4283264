// Saves the screen of the current display as a PNG: vt_screenshot <file.png>
#include <cstdio>

#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "desktop/src/platform/window/window.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.png>\n", argv[0]);
        return 2;
    }
    namespace platform = vantoria_desktop::platform;
    auto opened = platform::window::open_display();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().c_str());
        return 1;
    }
    auto saved = platform::gtk_testing::save_screenshot(argv[1]);
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }
    return 0;
}
