#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "desktop/src/transfer/steps.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "privileged/kontakt/path_components.hpp"

namespace vantoria_desktop::transfer {
namespace {

using vantoria_core::fail;
using vantoria_core::os_failure;

Result<std::string> current_folder() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return os_failure();
    return std::string(cwd.get());
}

}  // namespace

Result<std::string> directory(const std::string& folder) {
    if (folder.find('\0') != std::string::npos) return fail("Caminho inválido.");
    std::string path = folder;
    if (!path.starts_with('/')) path = TRY(current_folder()) + "/" + path;

    // Each element from the path itself up to "/", without following links. The elements are
    // rebuilt from the components so that a trailing slash cannot make lstat follow a link.
    auto parts = kontakt::split_path(path);
    for (size_t count = parts.names.size() + 1; count-- > 0;) {
        struct stat st {};
        if (::lstat(kontakt::absolute_prefix(parts, count).c_str(), &st) != 0) return os_failure();
        if (!S_ISDIR(st.st_mode)) return fail(steps::not_a_real_folder);
    }

    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(path.c_str(), nullptr),
                                                          &std::free);
    if (!canonical) return os_failure();
    return std::string(canonical.get());
}

}  // namespace vantoria_desktop::transfer
