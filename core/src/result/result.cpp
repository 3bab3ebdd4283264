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

}  // namespace vantoria_core
