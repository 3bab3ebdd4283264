#include "core/src/result/result.hpp"

#include <cerrno>
#include <cstring>

namespace vantoria_core {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error() {
    return os_error_text(errno);
}

std::unexpected<std::string> os_failure() {
    return fail(last_os_error());
}

std::unexpected<std::string> os_failure(int code) {
    return fail(os_error_text(code));
}

namespace {

// Whether the message ends in " (os error <number>)".
bool ends_in_os_error(std::string_view message) {
    if (message.empty() || message.back() != ')') return false;
    size_t digits = message.size() - 1;
    while (digits > 0 && message[digits - 1] >= '0' && message[digits - 1] <= '9')
        --digits;
    constexpr std::string_view marker = " (os error ";
    return digits < message.size() - 1 && message.substr(0, digits).ends_with(marker);
}

}  // namespace

std::string concerning(std::string_view path, std::string message) {
    if (path.empty() || !ends_in_os_error(message)) return message;
    return message + " (" + std::string(path) + ")";
}

std::unexpected<std::string> os_failure_at(std::string_view path) {
    return fail(concerning(path, last_os_error()));
}

}  // namespace vantoria_core
