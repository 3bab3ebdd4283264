#include "core/src/result/result.hpp"

#include <cerrno>
#include <cstring>

namespace vantoria_core {

Error Error::os(int code, std::string_view path) {
    Error error(Kind::os, os_error_text(code));
    error.os_code_ = code;
    return concerning(path, std::move(error));
}

Error Error::refused(std::string text, std::string code) {
    Error error(Kind::refused, std::move(text));
    error.code_ = std::move(code);
    return error;
}

Error Error::support(std::string code) {
    Error error(Kind::support, code);
    error.code_ = std::move(code);
    return error;
}

Error Error::ambiguous(std::string text, std::string subject) {
    Error error(Kind::ambiguous, std::move(text));
    error.subject_ = std::move(subject);
    return error;
}

Error Error::retold(std::string_view before, std::string_view after) && {
    text_ = std::string(before) + text_ + std::string(after);
    return std::move(*this);
}

Error Error::naming(std::string_view path) && {
    if (names_its_file()) return std::move(*this);
    text_ += " (" + std::string(path) + ")";
    if (kind_ == Kind::os || kind_ == Kind::support || kind_ == Kind::ambiguous) path_ = path;
    return std::move(*this);
}

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error() {
    return os_error_text(errno);
}

std::unexpected<Error> os_failure() {
    return fail(Error::os(errno));
}

std::unexpected<Error> os_failure(int code) {
    return fail(Error::os(code));
}

Error concerning(std::string_view path, Error error) {
    if (!(error.is(Error::Kind::os) || error.is(Error::Kind::ambiguous)) || path.empty())
        return error;
    return std::move(error).naming(path);
}

std::unexpected<Error> os_failure_at(std::string_view path) {
    return fail(Error::os(errno, path));
}

}  // namespace vantoria_core
