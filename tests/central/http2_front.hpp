#pragma once
// The HTTP/2 front of http2_front.js in a Node process of its own, between the client and a
// development service: one front for the central service, one for object storage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/devservice/service.hpp"
#include "tests/support/events/events.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {

class Http2Front {
  public:
    // Serves with a certificate for 127.0.0.1 from `pki` (the authority the client trusts).
    Http2Front(const vantoria_devservice::TestPki& pki,
               const vantoria_devservice::DevService& service, const std::string& config_path) {
        auto credentials = pki.issue("127.0.0.1");
        nlohmann::json config = {{"key", credentials.key_pem()},
                                 {"cert", credentials.certificate_pem()},
                                 {"ca", service.ca_pem()},
                                 {"central", service.port()},
                                 {"storage", service.storage_port()}};
        write_file(config_path, config.dump());
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::string node = VT_NODE, script = VT_HTTP2_FRONT;
        char* argv[] = {node.data(), script.data(), const_cast<char*>(config_path.c_str()),
                        nullptr};
        int spawned = posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_front_ = in[1];
        from_front_ = out[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + node);
        std::istringstream ports(line());
        std::string word;
        ports >> word >> central_port_ >> storage_port_;
        if (word != "ports") throw std::runtime_error("the HTTP/2 front did not start");
    }
    ~Http2Front() {
        ::close(to_front_);  // the front ends when its input does
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(from_front_);
    }
    Http2Front(const Http2Front&) = delete;
    Http2Front& operator=(const Http2Front&) = delete;

    uint16_t central_port() const { return central_port_; }
    uint16_t storage_port() const { return storage_port_; }

    // The next block at `offset` gets its head and `after` bytes, then a reset with the HTTP/2
    // error `code`: at once, or, when `held`, once the test releases it.
    void reset(bool storage, uint64_t offset, const std::string& code, size_t after, bool held) {
        send(nlohmann::json{{"storage", storage},
                            {"offset", offset},
                            {"code", code},
                            {"after", after},
                            {"held", held}}
                 .dump());
        if (line() != "scripted") throw std::runtime_error("the HTTP/2 front took no reset");
    }
    // Waits until the bytes before a held reset have left: the block is under way.
    bool wait_until_holding() { return line() == "holding"; }
    // Sends the held reset; returns once it has left.
    void release_reset() {
        send("release");
        EXPECT_EQ(line(), "reset");
    }

  private:
    void send(std::string order) {
        order += '\n';
        if (::write(to_front_, order.data(), order.size()) != static_cast<ssize_t>(order.size()))
            throw std::runtime_error("the HTTP/2 front took no order");
    }
    // The front's next line; "" when it ends or says nothing within the bound of a hang.
    std::string line() {
        std::string text;
        char c;
        pollfd readable{from_front_, POLLIN, 0};
        while (::poll(&readable, 1, static_cast<int>(hang_bound.count())) == 1 &&
               ::read(from_front_, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    }

    pid_t pid_ = -1;
    int to_front_ = -1;
    int from_front_ = -1;
    uint16_t central_port_ = 0;
    uint16_t storage_port_ = 0;
};

}  // namespace vantoria_test
