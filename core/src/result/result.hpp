#pragma once
// The one error idiom: every operation returns its value or one human-readable message.
#include <expected>
#include <string>
#include <utility>

namespace vantoria_core {

template <class T>
using Result = std::expected<T, std::string>;

// A failure carrying `message` (for `return fail("...")` in any Result-returning function).
inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected(std::move(message));
}

// "<strerror(code)> (os error <code>)": how an operating-system failure reads everywhere.
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();
// A failure with last_os_error().
std::unexpected<std::string> os_failure();
std::unexpected<std::string> os_failure(int code);

}  // namespace vantoria_core

// Propagates the error of a Result, else yields its value (a GNU statement expression).
#define TRY(expr)                                                         \
    __extension__({                                                       \
        auto _vt_try = (expr);                                            \
        if (!_vt_try) return std::unexpected(std::move(_vt_try).error()); \
        std::move(_vt_try).value();                                       \
    })
