#pragma once
// What the libvips users of this folder share: the library itself, loaded and started the first
// time a picture is decoded or encoded, owning an image reference and turning the library's error
// buffer into a message.
//
// libvips is not linked into the programs: it brings several dozen libraries of its own, and its
// start loads plug-ins that bring more. Loaded on first use, it costs nothing to a process that
// never handles a picture, such as the application at its start.
#include <vips/vips.h>

#include <string>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_desktop::platform::images::vips_support {

// The functions of libvips this folder calls, each typed after its declaration in the library's
// own headers.
struct Api {
    decltype(&::vips_addalpha) addalpha;
    decltype(&::vips_cast_uchar) cast_uchar;
    decltype(&::vips_colourspace) colourspace;
    decltype(&::vips_error_buffer) error_buffer;
    decltype(&::vips_error_clear) error_clear;
    decltype(&::vips_format_sizeof) format_sizeof;
    decltype(&::vips_image_get_bands) image_get_bands;
    decltype(&::vips_image_get_format) image_get_format;
    decltype(&::vips_image_get_height) image_get_height;
    decltype(&::vips_image_get_width) image_get_width;
    decltype(&::vips_image_hasalpha) image_hasalpha;
    decltype(&::vips_image_new_from_buffer) image_new_from_buffer;
    decltype(&::vips_image_new_from_memory) image_new_from_memory;
    decltype(&::vips_image_write_to_memory) image_write_to_memory;
    decltype(&::vips_jpegload_buffer) jpegload_buffer;
    decltype(&::vips_pngload_buffer) pngload_buffer;
    decltype(&::vips_pngsave_buffer) pngsave_buffer;
    decltype(&::vips_resize) resize;
    decltype(&::vips_webpload_buffer) webpload_buffer;
    decltype(&::vips_webpsave_buffer) webpsave_buffer;
};

// Loads and starts libvips once per process, with one worker thread and its operation cache off
// so that no decoded picture outlives the call that made it. Fails with the loader's text when
// the library or one of its functions cannot be found.
vantoria_core::Result<const Api*> start();

// The library's pending error text (then cleared), or `fallback` when it holds none. Only after
// `start` has succeeded.
std::unexpected<vantoria_core::Error> failure(const char* fallback = "Imagem inválida");

// One reference to a VipsImage.
using Image = glib::GObjectPtr<VipsImage>;

}  // namespace vantoria_desktop::platform::images::vips_support
