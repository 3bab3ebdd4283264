#include "desktop/src/controller/download_records.hpp"

#include "desktop/src/controller/services.hpp"

namespace vantoria_desktop::controller {

// The download records arrive with the library download of the client; until then no record
// can be read, none removed and no download cleaned up.
Json installed_release(const central::Client&, uint32_t) {
    return nullptr;
}

Result<void> forget_records(central::Client&, uint32_t) {
    return vantoria_core::fail(unavailable_message);
}

bool legacy_downloads(const central::Client&) {
    return false;
}

Result<Json> signed_manifest(central::Client&, uint32_t, const std::string&) {
    return vantoria_core::fail(unavailable_message);
}

Result<uint64_t> remove_downloads(central::Client&, uint32_t, const std::optional<Json>&) {
    return vantoria_core::fail(unavailable_message);
}

}  // namespace vantoria_desktop::controller
