/*
 * Forwards the controller's download record calls to the central client, handing back its results
 * and errors unchanged and keeping no state of its own.
 */
#include "desktop/src/controller/download_records.hpp"

namespace vantoria_desktop::controller {

Json installed_release(const central::Client& client, uint32_t id) {
    return client.installed_release(id);
}

Result<void> forget_records(central::Client& client, uint32_t id) {
    // The release record goes first, and a failure here returns at once with the receipt
    // untouched. If the second removal fails, the release record is already gone.
    TRY(client.forget_release(id));
    return client.forget_download_receipt(id);
}

bool legacy_downloads(const central::Client& client) {
    return client.legacy_downloads();
}

Result<Json> signed_manifest(central::Client& client, uint32_t id,
                             const std::string& installation) {
    return client.signed_manifest(id, installation);
}

Result<uint64_t> remove_downloads(central::Client& client, uint32_t id,
                                  const std::optional<Json>& manifest,
                                  const std::function<bool(const std::string&)>& another_library) {
    return client.remove_downloads(id, manifest, another_library);
}

}  // namespace vantoria_desktop::controller
