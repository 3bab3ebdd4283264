// WebKit's remote inspector reaches the page and window.ipc from any local process: the release
// build never opens it, whatever the environment asks; a test build (dev) does, for the journey.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "build_settings.hpp"
#include "tests/main/shell_fixture.hpp"

namespace vantoria_test {
namespace {

// A loopback port that nothing listens on at this moment.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    close(fd);
    return ntohs(address.sin_port);
}

bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return connected;
}

class RemoteInspector : public ShellTest {
  protected:
    // Asked for before the fixture makes the process's first web view.
    void SetUp() override {
        port = free_port();
        ASSERT_GT(port, 0);
        setenv("WEBKIT_INSPECTOR_HTTP_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        ShellTest::SetUp();
    }

    int port = -1;
};

TEST_F(RemoteInspector, OpensOnlyInATestBuild) {
    bool opened =
        gtk_testing::pump_until([this] { return listening(port); },
                                std::chrono::seconds(vantoria_build::remote_inspector ? 30 : 3));
    EXPECT_EQ(opened, vantoria_build::remote_inspector);
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr,
              vantoria_build::remote_inspector);
}

}  // namespace
}  // namespace vantoria_test
