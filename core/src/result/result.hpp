#pragma once
// The one error idiom: every operation returns its value or an Error, a failure of one kind with
// the text the user reads. Callers decide on the kind (a cancel, a transport failure, the
// service's refusal and its code, an operating-system error and its number, a support code),
// never on the text.
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace vantoria_core {

class Error {
  public:
    enum class Kind {
        message,    // a plain message: a check of our own, a refused input
        cancelled,  // the job was cancelled while it ran (the dock's cancel, a quit)
        declined,   // the user declined a question the operation asked (a dialog's cancel)
        transport,  // no reply in time or none at all: name resolution, connection, TLS, a
                    // time-out, a cut or stalled body, a gateway's reply that is not the service's
        refused,    // the service's own refusal, with its message
        os,         // an operating-system error: its number and the path it concerns
        malformed,  // a reply or a file that does not read as what it must be
        support,    // a support code in place of a failure whose detail stays hidden
        ambiguous,  // several candidates fit where one must: the subject names what was sought
    };

    // A plain message, so that a text stands wherever an Error is expected.
    Error(std::string text) : text_(std::move(text)) {}
    Error(const char* text) : text_(text) {}

    static Error cancelled(std::string text) { return {Kind::cancelled, std::move(text)}; }
    static Error declined(std::string text) { return {Kind::declined, std::move(text)}; }
    static Error transport(std::string text) { return {Kind::transport, std::move(text)}; }
    // `code` names the refusal for the callers that act on it (empty for one they do not know).
    static Error refused(std::string text, std::string code = {});
    static Error malformed(std::string text) { return {Kind::malformed, std::move(text)}; }
    // "<strerror(code)> (os error <code>)", with " (<path>)" after it when a path is given.
    static Error os(int code, std::string_view path = {});
    // A support code ("VT-D1-..."), which is also its text.
    static Error support(std::string code);
    // Several candidates for `subject` (a sample's name) fit equally.
    static Error ambiguous(std::string text, std::string subject);

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    // The text the user reads (in Portuguese, or the system's words for an operating-system
    // error); the page says it in its language.
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }
    // An operating-system error's number, else 0.
    int os_code() const { return os_code_; }
    // The code that names the failure exactly: the support code, or the code of the service's
    // refusal; empty when it has none.
    const std::string& code() const { return code_; }
    // What an ambiguous failure sought; empty for any other.
    const std::string& subject() const { return subject_; }
    // The file or folder an operating-system error, a support code or an ambiguity concerns;
    // empty when none is named.
    const std::string& path() const { return path_; }
    // Whether this failure names the file or folder it concerns.
    bool names_its_file() const { return !path_.empty(); }

    // The same failure told with more context: `before` the text and `after` it; the kind, the
    // number and the path stay.
    Error retold(std::string_view before, std::string_view after = {}) &&;
    // The same failure followed by the file it is about: " (<path>)" after the text. A failure
    // that names its file already stays as it is.
    Error naming(std::string_view path) &&;

    friend std::ostream& operator<<(std::ostream& out, const Error& error) {
        return out << error.text_;
    }

  private:
    Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_ = Kind::message;
    std::string text_;
    int os_code_ = 0;
    std::string code_;
    std::string subject_;
    std::string path_;
};

// A std::expected that the compiler refuses to see dropped: a call whose Result is ignored is a
// warning (an error under -Werror). Discard one on purpose with `(void)` and a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

  public:
    using Base::Base;
    Result() = default;
    Result(const Base& other) : Base(other) {}
    Result(Base&& other) : Base(std::move(other)) {}
};

// A failure (for `return fail("...")` or `return fail(Error::cancelled(...))` in any
// Result-returning function).
inline std::unexpected<Error> fail(Error error) {
    return std::unexpected(std::move(error));
}

// "<strerror(code)> (os error <code>)": how an operating-system failure reads everywhere.
std::string os_error_text(int code);
// The same for the current errno.
std::string last_os_error();
// A failure with the current errno, or with `code`.
std::unexpected<Error> os_failure();
std::unexpected<Error> os_failure(int code);

// A failure that concerns one file or folder names it: "<the failure> (<path>)". That is an
// operating-system failure or an ambiguity; any other failure, and one that already names its
// file, stays as it is.
Error concerning(std::string_view path, Error error);
template <class T>
Result<T> concerning(std::string_view path, Result<T> result) {
    if (result) return result;
    return fail(concerning(path, std::move(result).error()));
}
// An operating-system failure of the current errno that concerns `path`.
std::unexpected<Error> os_failure_at(std::string_view path);

}  // namespace vantoria_core

// Propagates the error of a Result, else yields its value (a GNU statement expression).
#define TRY(expr)                                                         \
    __extension__({                                                       \
        auto _vt_try = (expr);                                            \
        if (!_vt_try) return std::unexpected(std::move(_vt_try).error()); \
        std::move(_vt_try).value();                                       \
    })
