// Saves the screen of the current display as a PNG:
//   vt_screenshot <file.png>
//   vt_screenshot --painted SECONDS <file.png>
//   vt_screenshot --is-painted <file.png>      (takes no picture: whether that one is painted)
// With --painted it takes pictures until one shows a painted page, and keeps that one: a screen
// with no window and an empty window are a few flat colours, a page is text and pictures, so a
// picture counts as painted once it holds many distinct colours. When no picture does within
// SECONDS it keeps the last one, says so and ends with status 3.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unordered_set>

#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "desktop/src/platform/window/window.hpp"

namespace {

namespace platform = vantoria_desktop::platform;

// Far more than an empty window with its menu bar shows, far fewer than any page of ours.
constexpr size_t painted_colours = 512;

size_t distinct_colours(const std::string& path) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture) return 0;
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    std::unordered_set<uint32_t> colours;
    for (int y = 0; y < height && colours.size() < painted_colours; ++y)
        for (int x = 0; x < width; ++x) {
            const guchar* p = pixels + static_cast<size_t>(y) * stride + x * channels;
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
        }
    g_object_unref(picture);
    return colours.size();
}

bool save(const std::string& path) {
    auto saved = platform::gtk_testing::save_screenshot(path);
    if (!saved) std::fprintf(stderr, "%s\n", saved.error().text().c_str());
    return static_cast<bool>(saved);
}

int usage(const char* name) {
    std::fprintf(stderr, "usage: %s [--painted SECONDS | --is-painted] <file.png>\n", name);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    double seconds = -1;
    if (argc == 3 && std::string(argv[1]) == "--is-painted")
        return distinct_colours(argv[2]) >= painted_colours ? 0 : 3;
    if (argc == 2) {
        path = argv[1];
    } else if (argc == 4 && std::string(argv[1]) == "--painted") {
        char* end = nullptr;
        seconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || seconds < 0) return usage(argv[0]);
        path = argv[3];
    } else {
        return usage(argv[0]);
    }
    auto opened = platform::window::open_display();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    if (seconds < 0) return save(path) ? 0 : 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (!save(path)) return 1;
        if (distinct_colours(path) >= painted_colours) return 0;
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::fprintf(stderr, "the screen shows no painted page after %g s: %s is the last picture\n",
                 seconds, path.c_str());
    return 3;
}
