#include "desktop/src/platform_paths/platform_paths.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "build_settings.hpp"

namespace vantoria_desktop::platform_paths {
namespace {

// The lexical parent of a path without trailing separators, or nothing for "/" or a bare name.
std::optional<std::string> parent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end <= 1 && path.starts_with('/')) return std::nullopt;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return std::nullopt;
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::string join(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    return base.ends_with('/') ? base + name : base + "/" + name;
}

Result<std::string> resources_for(const std::string& executable) {
    auto macos = parent(executable);
    if (!macos) return vantoria_core::fail("Executável sem pasta");
    auto contents = parent(*macos);
    if (!contents) return vantoria_core::fail("Pacote inválido");
    return join(*contents, "Resources");
}

Result<std::string> resources() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return vantoria_core::os_failure();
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
    return join(join(home, "Library/Application Support"), "Vantoria Duziza/Local Data");
}

std::string default_destination() {
    return "/Users/Shared";
}

std::string source_root() {
    return vantoria_build::source_root;
}

}  // namespace vantoria_desktop::platform_paths
