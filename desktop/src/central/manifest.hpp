#pragma once
// The signed manifest of a download: its document, once its signature and names are checked.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using vantoria_core::json::Json;

// The manifest document of a signed payload, when it names the product and the installation.
Result<Json> read_manifest(std::string_view payload, uint32_t product,
                           const std::string& installation);

}  // namespace vantoria_desktop::central
