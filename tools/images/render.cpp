// Renders the built-in pictures from their SVG sources (tools/images/svg/) into PNG files of the
// exact sizes the application expects: vt_render_images <svg folder> <asset folder> <icon path>
#include <vips/vips.h>

#include <cstdio>
#include <string>

namespace {

struct Picture {
    const char* source;  // in the svg folder
    const char* target;  // "" for the window icon
    int width;
    int height;
    int bands;  // 4: RGBA, 3: RGB
};

constexpr Picture pictures[] = {
    {"icon.svg", "", 1024, 1024, 4},  {"vantoria.svg", "vantoria.png", 318, 133, 4},
    {"1.svg", "1.png", 1264, 864, 3}, {"2.svg", "2.png", 1264, 864, 3},
    {"3.svg", "3.png", 1264, 864, 3}, {"4.svg", "4.png", 1264, 864, 3},
    {"5.svg", "5.png", 1264, 864, 3}, {"6.svg", "6.png", 1264, 864, 3},
    {"7.svg", "7.png", 1264, 864, 3}, {"8.svg", "8.png", 1264, 864, 3},
    {"9.svg", "9.png", 1266, 934, 3},
};

struct Unref {
    VipsImage* image = nullptr;
    ~Unref() {
        if (image) g_object_unref(image);
    }
};

bool render(const Picture& picture, const std::string& source, const std::string& target) {
    Unref loaded, flat, cast;
    if (vips_svgload(source.c_str(), &loaded.image, nullptr) != 0) return false;
    if (vips_image_get_width(loaded.image) != picture.width ||
        vips_image_get_height(loaded.image) != picture.height) {
        std::fprintf(stderr, "%s: %dx%d, expected %dx%d\n", source.c_str(),
                     vips_image_get_width(loaded.image), vips_image_get_height(loaded.image),
                     picture.width, picture.height);
        return false;
    }
    VipsImage* shaped = loaded.image;
    if (picture.bands == 3) {
        if (vips_flatten(loaded.image, &flat.image, nullptr) != 0) return false;
        shaped = flat.image;
    }
    if (vips_cast_uchar(shaped, &cast.image, nullptr) != 0) return false;
    if (vips_image_get_bands(cast.image) != picture.bands) {
        std::fprintf(stderr, "%s: %d bands\n", source.c_str(), vips_image_get_bands(cast.image));
        return false;
    }
    return vips_pngsave(cast.image, target.c_str(), "compression", 9, "strip", TRUE, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <svg folder> <asset folder> <icon path>\n", argv[0]);
        return 2;
    }
    if (VIPS_INIT(argv[0]) != 0) return 1;
    for (const auto& picture : pictures) {
        std::string source = std::string(argv[1]) + "/" + picture.source;
        std::string target =
            *picture.target ? std::string(argv[2]) + "/" + picture.target : std::string(argv[3]);
        if (!render(picture, source, target)) {
            std::fprintf(stderr, "%s: %s\n", source.c_str(), vips_error_buffer());
            return 1;
        }
    }
    return 0;
}
