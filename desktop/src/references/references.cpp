#include "desktop/src/references/references.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vantoria_desktop::references {

std::string service_center_xml(const std::string& name) {
    return std::string(service_center) + "/" + name + ".xml";
}

std::string system_property_list(const std::string& name) {
    return std::string(system_preferences) + "/com.native-instruments." + name + ".plist";
}

Result<bool> absent(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) return false;
    if (errno == ENOENT) return true;
    return vantoria_core::fail("Não foi possível consultar os registros da biblioteca.");
}

Result<bool> native_records_absent(const std::string& name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/:\\") != std::string::npos) {
        return vantoria_core::fail("Nome de biblioteca inválido.");
    }
    if (!TRY(absent(service_center_xml(name)))) return false;
    return absent(system_property_list(name));
}

}  // namespace vantoria_desktop::references
