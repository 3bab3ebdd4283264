// The identifier that every central request of one product's installation carries: a
// version-4 UUID made at the first installation and kept in installation-ids.json of the
// account folder (product id in decimal -> identifier) until the installation is forgotten.
#include "core/src/account_storage/atomic.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/controller/account_files.hpp"
#include "desktop/src/controller/controller.hpp"
#include "desktop/src/controller/fields.hpp"
#include "desktop/src/kontakt/damaged.hpp"

namespace vantoria_desktop::controller {

namespace {

constexpr const char* file_name = "installation-ids.json";

}  // namespace

Result<std::optional<std::string>> AccountFiles::installation_of(uint32_t id) const {
    Json known = TRY(read_json(TRY(file(file_name)), Json()));
    auto identifier = text_if(known, std::to_string(id));
    if (identifier && !vantoria_core::random::is_uuid(*identifier)) identifier.reset();
    return identifier;
}

Result<std::string> AccountFiles::ensure_installation(uint32_t id, const std::string& fresh) const {
    if (auto known = TRY(installation_of(id))) return *known;
    const std::string path = TRY(file(file_name));
    Json known = TRY(read_json(path, Json::object()));
    if (!known.is_object()) return vantoria_core::fail(kontakt::not_an_object_message);
    std::string identifier = fresh.empty() ? vantoria_core::random::uuid_v4() : fresh;
    known[std::to_string(id)] = identifier;
    TRY(vantoria_core::account_storage::atomic(path, vantoria_core::json::dump(known)));
    return identifier;
}

Result<void> AccountFiles::drop_installation(uint32_t id) const {
    const std::string path = TRY(file(file_name));
    Json known = TRY(read_json(path, Json()));
    if (!known.is_object() || !known.contains(std::to_string(id))) return {};
    known.erase(std::to_string(id));
    return vantoria_core::account_storage::atomic(path, vantoria_core::json::dump(known));
}

}  // namespace vantoria_desktop::controller
