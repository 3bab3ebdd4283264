#pragma once
// What the application and its root broker say to each other over the broker's standard input
// and output (one stream socket). The broker greets once it runs as root; then each request is
// one launch command and each reply the launch's status and what the launched programs printed.
// The application answers the greeting at once, so that a broker whose caller says nothing ends.
//
//   greeting  "VT-BROKER-3\n", answered by "VT-CLIENT-3\n"
//   request   u32 length, then every argument followed by a NUL byte
//   reply     i32 status, u32 length, then the output
//
// Numbers are in the byte order of the machine: both ends run on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::elevation::broker {

using vantoria_core::Result;

inline constexpr std::string_view greeting = "VT-BROKER-3\n";
inline constexpr std::string_view answer = "VT-CLIENT-3\n";
// Largest list of arguments: the launcher script and two paths fit many times over.
inline constexpr size_t request_limit = 65536;
// Largest request file carried: one byte more than the writer accepts, as the launcher's own
// copy of a request file is bounded, so that a larger file still meets the writer's refusal.
inline constexpr size_t request_file_limit = 50'331'649;
// How long the broker waits for the answer to its greeting, and for each next byte of a request
// once its first byte has come: the application sends both at once, so a caller that stalls is
// given up rather than waited for, while one whose bytes keep coming is read to the limit.
inline constexpr std::chrono::milliseconds request_patience{10'000};
// Largest output a reply carries; the rest of a launch's output is read and dropped.
inline constexpr size_t output_limit = 65536;

struct Request {
    std::vector<std::string> argv;
    // The request file's bytes, or nothing when the application could not read it.
    std::optional<std::string> request_file;
};

struct Reply {
    int32_t status = 0;
    std::string output;
};

std::string encode_request(const Request& request);
std::string encode_reply(const Reply& reply);

// The next request; nothing when the stream ends before one begins (the application has let
// go of the right). A request cut short, over a limit, or whose next byte is not there within
// `patience` once it has begun, is an error.
Result<std::optional<Request>> read_request(int fd,
                                            std::chrono::milliseconds patience = request_patience);
Result<Reply> read_reply(int fd);
// Succeeds when the stream starts with the greeting.
Result<void> read_greeting(int fd);
// Succeeds when the answer to the greeting comes whole, each byte within `patience`.
Result<void> read_answer(int fd, std::chrono::milliseconds patience = request_patience);

// Sends every byte; on a socket without raising SIGPIPE when the peer is gone.
Result<void> send_all(int fd, std::string_view bytes);

}  // namespace vantoria_desktop::platform::elevation::broker
