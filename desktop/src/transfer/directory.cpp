/*
 * Hands the folder to the core's real_folder_path and returns its result unchanged.
 */
#include "core/src/files/files.hpp"
#include "desktop/src/transfer/transfer.hpp"

namespace vantoria_desktop::transfer {

Result<std::string> directory(const std::string& folder) {
    return vantoria_core::files::real_folder_path(folder);
}

}  // namespace vantoria_desktop::transfer
