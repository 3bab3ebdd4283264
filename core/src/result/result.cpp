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

constexpr std::string_view os_error_marker = " (os error ";

// Whether the message ends in " (os error <number>)".
bool ends_in_os_error(std::string_view message) {
    if (message.empty() || message.back() != ')') return false;
    size_t digits = message.size() - 1;
    while (digits > 0 && message[digits - 1] >= '0' && message[digits - 1] <= '9')
        --digits;
    return digits < message.size() - 1 && message.substr(0, digits).ends_with(os_error_marker);
}

}  // namespace

std::string concerning(std::string_view path, std::string message) {
    if (path.empty() || !ends_in_os_error(message)) return message;
    return message + " (" + std::string(path) + ")";
}

std::unexpected<std::string> os_failure_at(std::string_view path) {
    return fail(concerning(path, last_os_error()));
}

bool names_its_file(std::string_view message) {
    // The system's own words never hold the marker, so its first occurrence is theirs.
    const size_t marker = message.find(os_error_marker);
    if (marker == std::string_view::npos) return false;
    size_t end = marker + os_error_marker.size();
    const size_t digits = end;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9')
        ++end;
    return end > digits && message.substr(end).starts_with(") (") && message.ends_with(')');
}

}  // namespace vantoria_core
