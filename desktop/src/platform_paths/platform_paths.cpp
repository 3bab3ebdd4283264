/*
 * Works out folder paths from the running executable's own path, the HOME variable and fixed
 * strings. resources() asks the kernel for the executable and leaves the rule to resources_for;
 * data_root builds on user_home and passes its failure on.
 */
#include "desktop/src/platform_paths/platform_paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "build_settings.hpp"
#include "core/src/paths/paths.hpp"

namespace vantoria_desktop::platform_paths {

Result<std::string> resources_for(const std::string& executable) {
    // Only an absolute path says which folders hold the executable.
    auto macos = vantoria_core::paths::parent(executable);
    if (!executable.starts_with('/') || !macos) return vantoria_core::fail("Executável sem pasta");
    // For /A/Contents/MacOS/app the first parent is /A/Contents/MacOS and this second one
    // /A/Contents; the folder names themselves are not compared.
    auto contents = vantoria_core::paths::parent(*macos);
    if (!contents) return vantoria_core::fail("Pacote inválido");
    return vantoria_core::paths::join(*contents, "Resources");
}

Result<std::string> resources() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return vantoria_core::os_failure();
        // readlink cuts a long path without an error, so a result that fills the buffer may be
        // incomplete: 4096 bytes out of 4096 mean another try with 8192.
        if (static_cast<size_t>(n) < buffer.size())
            return resources_for(std::string(buffer.data(), static_cast<size_t>(n)));
        buffer.resize(buffer.size() * 2);
    }
}

Result<std::string> user_home() {
    const char* home = std::getenv("HOME");
    if (!home) return vantoria_core::fail("Pasta de usuário não encontrada.");
    return std::string(home);
}

Result<std::string> data_root() {
    std::string home = TRY(user_home());
    return vantoria_core::paths::join(home,
                                      "Library/Application Support/Vantoria Duziza/Local Data");
}

std::string default_destination() {
    return "/Users/Shared";
}

std::string source_root() {
    return vantoria_build::source_root;
}

}  // namespace vantoria_desktop::platform_paths
