#pragma once
// The pieces of the installation road that live in files of their own.
#include <cstdint>
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/registration/metadata.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::controller {

class App;

// Kontakt's browser artwork of an installed library, made from the catalogue entry's pictures
// and the library's own; the Kontakt versions whose browser caches were moved aside. The
// catalogue picture is kept as catalog-image-<id>.png in the account folder.
vantoria_core::Result<std::vector<uint32_t>> install_artwork(
    App& app, uint32_t id, const vantoria_core::json::Json& entry,
    const vantoria_core::registration::Metadata& record, const std::string& library);

}  // namespace vantoria_desktop::controller
