// Compiled by the tests, never linked: a dropped Result must not compile under -Werror, while the
// same calls with their results used (VT_USE_RESULTS) compile cleanly, TRY and fail included.
#include "core/src/result/result.hpp"

using vantoria_core::Result;

Result<void> write_something() {
    return vantoria_core::fail("not written");
}

Result<int> read_number() {
    TRY(write_something());
    return 7;
}

int caller() {
#ifdef VT_USE_RESULTS
    auto number = read_number();
    return number ? *number : 0;
#else
    read_number();
    return 0;
#endif
}
