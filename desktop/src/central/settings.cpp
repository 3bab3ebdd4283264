/*
 * Fills the central client's settings from build constants, embedded certificates and the running
 * system. The timeouts are left at the struct's defaults, and the machine identifier and the wait
 * are stored as callables, so neither runs here.
 */
#include "desktop/src/central/settings.hpp"

#include <thread>

#include "build_settings.hpp"
#include "core/src/embed/embed.hpp"
#include "core/src/encoding/base64.hpp"
#include "desktop/src/central/machine.hpp"
#include "desktop/src/locale/locale.hpp"
#include "embedded/ca_roots.hpp"

namespace vantoria_desktop::central {
namespace {

std::string built_in_roots() {
    std::string roots;
    // Nothing separates the files, so each must end with its own line break.
    for (const auto& file : vantoria_embedded::ca_roots())
        roots.append(file.text());
    return roots;
}

}  // namespace

Settings build_settings() {
    Settings settings;
    settings.base_url = std::string(vantoria_build::central_base) + "/vantoria";
    // Text that does not decode gives an empty key, not an error.
    settings.server_key =
        vantoria_core::encoding::base64_decode(vantoria_build::central_public_key).value_or("");
    settings.storage_prefix = vantoria_build::storage_prefix;
    settings.ca_roots = built_in_roots();
    settings.language = locale::language();
    settings.keychain = platform::keychain::system_keychain();
    settings.legacy_service = vantoria_build::legacy_keychain_service;
    settings.machine = accounts::machine;
    settings.sleep = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
    return settings;
}

}  // namespace vantoria_desktop::central
