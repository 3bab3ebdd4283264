/*
 * Encodes and decodes the messages that pass between the application and its root broker, over one
 * stream descriptor. Numbers are copied in raw machine form, and each length is checked against
 * its limit before the bytes it announces are read. The readers are built on one exact-length
 * read, except the greeting's, and take no more than their own message, so the next one starts
 * where they stopped. Reads given a patience fail when the peer stalls; the others block. The
 * order of fields in each encoder must match its reader, since nothing in the stream marks where a
 * field begins.
 */
#include "desktop/src/platform/elevation/broker_protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/src/fd/read.hpp"

namespace vantoria_desktop::platform::elevation::broker {

namespace {

using vantoria_core::fail;

constexpr const char* cut_short = "broker stream cut short";

// How long a read may wait for its next byte; nothing for as long as it takes.
using Patience = std::optional<std::chrono::milliseconds>;

// Waits until `fd` can be read, for at most `patience` (false then).
Result<bool> readable_within(int fd, const Patience& patience) {
    if (!patience) return true;
    // Fixed once, so that a poll interrupted by a signal resumes with the time left instead of a
    // full new wait.
    const auto deadline = std::chrono::steady_clock::now() + *patience;
    for (;;) {
        // Rounded up: with 0.4 ms left, poll waits 1 ms rather than being called with 0, and false
        // is returned only once the deadline has passed.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd wanted{fd, POLLIN, 0};
        int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return vantoria_core::os_failure();
    }
}

template <class T>
void put(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Exactly `size` bytes, each read of them within `patience` where there is one.
Result<std::string> read_exact(int fd, size_t size, const Patience& patience = std::nullopt) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < size) {
        if (!TRY(readable_within(fd, patience))) return fail("broker request stalled");
        // Asks for no more than is still missing, so bytes of a following field stay in the
        // stream. For a size of 70000, the first read takes at most 65536 bytes.
        size_t n =
            TRY(vantoria_core::read_some(fd, buffer, std::min(sizeof buffer, size - bytes.size())));
        if (n == 0) return fail(cut_short);
        bytes.append(buffer, n);
    }
    return bytes;
}

template <class T>
Result<T> read_number(int fd, const Patience& patience = std::nullopt) {
    std::string bytes = TRY(read_exact(fd, sizeof(T), patience));
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The body must be empty or end in a NUL: without one, find gives npos, end + 1 wraps to 0 and the
// loop never ends. read_request checks this first. Empty arguments survive: "a", NUL, NUL gives
// "a" and "".
std::vector<std::string> split_arguments(std::string_view body) {
    std::vector<std::string> argv;
    while (!body.empty()) {
        size_t end = body.find('\0');
        argv.emplace_back(body.substr(0, end));
        body.remove_prefix(end + 1);
    }
    return argv;
}

}  // namespace

// For the arguments "a" and "bc" without a file: length 5, five body bytes, then the flag 0, ten
// bytes in all. With a file, the flag is 1 and a u32 length and the contents follow.
std::string encode_request(const Request& request) {
    std::string body;
    for (const auto& arg : request.argv) {
        body += arg;
        body += '\0';
    }
    std::string out;
    put(out, static_cast<uint32_t>(body.size()));
    out += body;
    put(out, static_cast<uint8_t>(request.request_file ? 1 : 0));
    if (request.request_file) {
        put(out, static_cast<uint32_t>(request.request_file->size()));
        out += *request.request_file;
    }
    return out;
}

std::string encode_reply(const Reply& reply) {
    std::string out;
    put(out, reply.status);
    put(out, static_cast<uint32_t>(reply.output.size()));
    return out + reply.output;
}

Result<std::optional<Request>> read_request(int fd, std::chrono::milliseconds patience) {
    // The next request may be long in coming; once it has begun, its bytes keep coming.
    char first;
    // Read alone and without patience, since an end of stream is a normal finish only here, before
    // any byte of a request.
    if (TRY(vantoria_core::read_some(fd, &first, 1)) == 0) return std::nullopt;
    std::string head = first + TRY(read_exact(fd, sizeof(uint32_t) - 1, patience));
    uint32_t size;
    std::memcpy(&size, head.data(), sizeof size);
    if (size > request_limit) return fail("broker request too large");
    std::string body = TRY(read_exact(fd, size, patience));
    if (!body.empty() && body.back() != '\0') return fail("broker request not terminated");
    Request request{split_arguments(body), std::nullopt};
    auto carried = TRY(read_number<uint8_t>(fd, patience));
    // The flag can only be 0 or 1; another value means the two ends disagree on where fields lie.
    if (carried > 1) return fail("broker request out of step");
    if (carried == 0) return request;
    uint32_t file_size = TRY(read_number<uint32_t>(fd, patience));
    if (file_size > request_file_limit) return fail("broker request file too large");
    request.request_file = TRY(read_exact(fd, file_size, patience));
    return request;
}

Result<Reply> read_reply(int fd) {
    Reply reply;
    reply.status = TRY(read_number<int32_t>(fd));
    uint32_t size = TRY(read_number<uint32_t>(fd));
    if (size > output_limit) return fail("broker reply too large");
    reply.output = TRY(read_exact(fd, size));
    return reply;
}

Result<void> read_greeting(int fd) {
    if (TRY(vantoria_core::read_at_most(fd, greeting.size())) != greeting)
        return fail("no broker greeting");
    return {};
}

Result<void> read_answer(int fd, std::chrono::milliseconds patience) {
    if (TRY(read_exact(fd, answer.size(), patience)) != answer) return fail("no broker answer");
    return {};
}

Result<void> send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // MSG_NOSIGNAL works only on sockets; other descriptors, such as a pipe, fall back to
        // write.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return vantoria_core::os_failure();
        if (n == 0) return fail("failed to write whole buffer");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace vantoria_desktop::platform::elevation::broker
