#pragma once
// The clean-up of abandoned downloads: a product's download cache and the empty folders of a
// receipt's files.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/src/json/json.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using vantoria_core::json::Json;

// The download cache of a product (and, given its manifest, the older layout's partial files):
// removed, with the bytes freed.
Result<uint64_t> remove_product_cache(const std::string& cache_folder, uint32_t product,
                                      const std::optional<Json>& manifest);
// Whether `folder`, or a folder above it down from `target`, is one `another_library` names.
bool in_another_library(const std::string& target, const std::string& folder,
                        const std::function<bool(const std::string&)>& another_library);
// Removes the folders of a receipt's files, deepest first, that are empty and lie in no other
// library's folder.
Result<void> remove_empty_download_directories(
    const std::string& target, const Json& receipt,
    const std::function<bool(const std::string&)>& another_library = {});

}  // namespace vantoria_desktop::central
