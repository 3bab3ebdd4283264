#include "desktop/src/main/open_purchase.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.hpp"

namespace vantoria_test {
namespace {

// A stand-in for the open tool that records its arguments and exits with the given status.
std::string fake_tool(const TempDir& dir, int status) {
    std::string path = dir / ("open-" + std::to_string(status));
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                         dir.path() + "/arguments\"\nread line && echo got-input >> \"" +
                         dir.path() + "/arguments\"\nexit " + std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(OpenPurchase, HandsTheAddressToTheOpenToolAfterDoubleDash) {
    TempDir dir;
    auto opened =
        vantoria_desktop::open_with(fake_tool(dir, 0), "-https://shop.example/?a=1&b=$(x)");
    ASSERT_TRUE(opened) << opened.error().text();
    // The address arrives as one argument, and standard input is empty.
    EXPECT_EQ(read_file(dir / "arguments"), "open\n--\n-https://shop.example/?a=1&b=$(x)\n");
}

TEST(OpenPurchase, FailsWhenTheToolFailsOrIsMissing) {
    TempDir dir;
    for (const std::string& tool : {fake_tool(dir, 1), dir / "missing"}) {
        SCOPED_TRACE(tool);
        auto opened = vantoria_desktop::open_with(tool, "https://shop.example/");
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), vantoria_desktop::open_failed_message);
    }
}

}  // namespace
}  // namespace vantoria_test
