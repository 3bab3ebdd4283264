/*
 * Builds the paths of two files kept per library name, tells whether both are missing, and turns a
 * colon-separated folder into a path with slashes. native_records_absent checks the name before
 * either path is built from it; resolve_content_dir stands apart and looks at the disk to choose
 * between two readings.
 */
#include "desktop/src/references/references.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/src/encoding/utf8.hpp"

namespace vantoria_desktop::references {

std::string service_center_xml(const std::string& name) {
    return std::string(service_center) + "/" + name + ".xml";
}

std::string system_property_list(const std::string& name) {
    return std::string(system_preferences) + "/com.native-instruments." + name + ".plist";
}

Result<bool> absent(const std::string& path) {
    struct stat status;
    // lstat does not follow links, so a link with a missing target still counts as present. Only
    // ENOENT means absent; other errors, such as a denied folder, are failures and not an answer.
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

Result<std::string> resolve_content_dir(const std::string& content_dir) {
    if (content_dir.starts_with("/")) return content_dir;
    std::string_view text = content_dir;
    while (text.ends_with(':'))
        text.remove_suffix(1);
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        // In the last piece `colon` is npos, and substr limits the huge count to the end of the
        // text.
        pieces.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (pieces.size() < 2) return vantoria_core::fail("ContentDir inválido");
    std::string on_volume = "/Volumes", on_root;
    // "Disk:Lib:Sub" gives /Volumes/Disk/Lib/Sub and, without the volume's name, /Lib/Sub.
    for (size_t i = 0; i < pieces.size(); ++i) {
        on_volume += "/" + std::string(pieces[i]);
        if (i > 0) on_root += "/" + std::string(pieces[i]);
    }
    struct stat status;
    // The volume reading wins when both paths exist and also when neither does.
    const bool use_root =
        ::stat(on_volume.c_str(), &status) != 0 && ::stat(on_root.c_str(), &status) == 0;
    return vantoria_core::encoding::utf8_lossy(use_root ? on_root : on_volume);
}

}  // namespace vantoria_desktop::references
