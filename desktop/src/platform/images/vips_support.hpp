#pragma once
// What the libvips users of this folder share: starting the library once, owning an image
// reference and turning the library's error buffer into a message.
#include <vips/vips.h>

#include <string>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/glib/owned.hpp"

namespace vantoria_desktop::platform::images::vips_support {

// Starts libvips once per process, with one worker thread and its operation cache off so that
// no decoded picture outlives the call that made it.
vantoria_core::Result<void> start();

// The library's pending error text (then cleared), or `fallback` when it holds none.
std::unexpected<std::string> failure(const char* fallback = "Imagem inválida");

// One reference to a VipsImage.
using Image = glib::GObjectPtr<VipsImage>;

}  // namespace vantoria_desktop::platform::images::vips_support
