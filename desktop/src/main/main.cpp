// Vantoria's entry.
#include "desktop/src/main/start.hpp"
#include "desktop/src/platform/images/images.hpp"

int main() {
    vantoria_desktop::platform::images::bound_memory();
    return vantoria_desktop::main();
}
