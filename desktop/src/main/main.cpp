// Vantoria's entry. The window and its page arrive with the application shell; until then the
// program checks that it can find its folders and says so.
#include <cstdio>

#include "desktop/src/platform_paths/platform_paths.hpp"

int main() {
    namespace paths = vantoria_desktop::platform_paths;
    auto resources = paths::resources();
    auto data = paths::data_root();
    if (!resources || !data) {
        std::fprintf(stderr, "Vantoria: %s\n",
                     (!resources ? resources.error() : data.error()).c_str());
        return 1;
    }
    std::printf("Vantoria: resources %s, data %s. The window arrives with the application shell.\n",
                resources->c_str(), data->c_str());
    return 0;
}
