#pragma once
// The one error idiom: every operation returns its value or one human-readable message.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vantoria_core {

// A std::expected that the compiler refuses to see dropped: a call whose Result is ignored is a
// warning (an error under -Werror). Discard one on purpose with `(void)` and a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

  public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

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

// An operating-system failure that concerns one file or folder names it: "<the failure> (<path>)".
// Any other message, and one that already names its file, stays as it is.
std::string concerning(std::string_view path, std::string message);
template <class T>
Result<T> concerning(std::string_view path, Result<T> result) {
    if (result) return result;
    return fail(concerning(path, std::move(result).error()));
}
// An operating-system failure of the current errno that concerns `path`.
std::unexpected<std::string> os_failure_at(std::string_view path);
// Whether `message` is an operating-system failure that already names its file, as concerning
// leaves it: "<the failure> (os error N) (<path>)". A wrapper that adds a path skips such a text.
bool names_its_file(std::string_view message);

}  // namespace vantoria_core

// Propagates the error of a Result, else yields its value (a GNU statement expression).
#define TRY(expr)                                                         \
    __extension__({                                                       \
        auto _vt_try = (expr);                                            \
        if (!_vt_try) return std::unexpected(std::move(_vt_try).error()); \
        std::move(_vt_try).value();                                       \
    })
