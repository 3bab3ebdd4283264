#pragma once
// What the application and its root broker say to each other over the broker's standard input
// and output (one stream socket). The broker greets once it runs as root; then each request is
// one launch command and each reply the launch's status and what the launched programs printed.
//
//   greeting  "VT-BROKER-1\n"
//   request   u32 length, then every argument followed by a NUL byte
//   reply     i32 status, u32 length, then the output
//
// Numbers are in the byte order of the machine: both ends run on it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::platform::elevation::broker {

using vantoria_core::Result;

inline constexpr std::string_view greeting = "VT-BROKER-1\n";
// Largest request body: the launcher script and two paths fit many times over.
inline constexpr size_t request_limit = 65536;
// Largest output a reply carries; the rest of a launch's output is read and dropped.
inline constexpr size_t output_limit = 65536;

struct Reply {
    int32_t status = 0;
    std::string output;
};

std::string encode_request(const std::vector<std::string>& argv);
std::string encode_reply(const Reply& reply);

// The next request; nothing when the stream ends before one begins (the application has let
// go of the right). A request cut short or over the limit is an error.
Result<std::optional<std::vector<std::string>>> read_request(int fd);
Result<Reply> read_reply(int fd);
// Succeeds when the stream starts with the greeting.
Result<void> read_greeting(int fd);

// Sends every byte; on a socket without raising SIGPIPE when the peer is gone.
Result<void> send_all(int fd, std::string_view bytes);

}  // namespace vantoria_desktop::platform::elevation::broker
