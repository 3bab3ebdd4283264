// Vantoria's entry.
#include "desktop/src/main/start.hpp"

int main() {
    return vantoria_desktop::main();
}
