// Makes the window icon's pixels when the application is built, so that its start never decodes
// and scales the large source picture: vt_window_icon <source picture> <box> <output>.
// The output is the picture scaled to fit box x box pixels as the window takes it (a three-lobe
// Lanczos filter, 8-bit RGBA): its width and height as two 32-bit little-endian numbers, then the
// pixels row after row.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/src/platform/images/images.hpp"

namespace {

void put_u32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vt_window_icon <source picture> <box> <output>\n");
        return 2;
    }
    std::ifstream source(argv[1], std::ios::binary);
    std::ostringstream read;
    read << source.rdbuf();
    const std::string text = read.str();
    const std::vector<uint8_t> encoded(text.begin(), text.end());
    if (!source || encoded.empty()) {
        std::fprintf(stderr, "vt_window_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    auto pixels = vantoria_desktop::platform::images::fit_rgba(encoded, std::atoi(argv[2]));
    if (!pixels) {
        std::fprintf(stderr, "vt_window_icon: %s: %s\n", argv[1], pixels.error().text().c_str());
        return 1;
    }
    std::string out;
    put_u32(out, static_cast<uint32_t>(pixels->width));
    put_u32(out, static_cast<uint32_t>(pixels->height));
    out.append(pixels->rgba.begin(), pixels->rgba.end());
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
        std::fprintf(stderr, "vt_window_icon: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
