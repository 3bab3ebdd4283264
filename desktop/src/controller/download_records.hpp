#pragma once
// The client's download records and download cache of one product, as the controller uses
// them.
#include <cstdint>
#include <functional>
#include <optional>

#include "desktop/src/central/client.hpp"

namespace vantoria_desktop::controller {

using vantoria_core::Result;
using vantoria_core::json::Json;

// The installed-release record of the product; null when there is none.
Json installed_release(const central::Client& client, uint32_t id);
// Removes the installed-release record and the download receipt of the product.
Result<void> forget_records(central::Client& client, uint32_t id);
// Whether files of the older download store are left.
bool legacy_downloads(const central::Client& client);
// The product's signed download manifest for one installation.
Result<Json> signed_manifest(central::Client& client, uint32_t id, const std::string& installation);
// Removes what the product's downloads left behind, but nothing in a folder where another
// library's NICNT stands now; the bytes freed.
Result<uint64_t> remove_downloads(central::Client& client, uint32_t id,
                                  const std::optional<Json>& manifest,
                                  const std::function<bool(const std::string&)>& another_library);

}  // namespace vantoria_desktop::controller
