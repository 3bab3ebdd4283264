// The privileged road as a desktop user meets it: the application's process runs as an ordinary
// user in a private session (scripts/private-session.sh), obtains the right through the real
// pkexec (admitted by the session's own polkit rule) and runs each step through the built broker
// and writer. Each test runs itself again inside that session.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/src/digest/digest.hpp"
#include "core/src/registration/product_hints.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/activation/plan.hpp"
#include "desktop/src/platform/elevation/elevation.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "tests/activation/library_record.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_desktop;
using vantoria_test::library_record;
namespace authorization = vantoria_core::authorization;
using authorization::Operation;
namespace elevation = vantoria_desktop::platform::elevation;

namespace {

constexpr const char* inside = "VT_IN_PRIVATE_SESSION";

bool in_private_session() {
    return std::getenv(inside) != nullptr;
}

// Runs the current test again as the development user of a private session and reports that
// run's outcome. `root_setup`, a script of this folder, is sourced by root in the session before
// the user's command starts.
void run_in_private_session(const std::string& root_setup = {}) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    std::string setup = root_setup.empty() ? ""
                                           : "--root-setup '" + std::string(VT_SOURCE_DIR) +
                                                 "/tests/activation/" + root_setup + "' ";
    // The checkout (with its build tree) stays visible inside wherever it lies (below /tmp, say);
    // an ordinary user who cannot reach the test program skips, as the private session says.
    std::string command = std::string("bash '") + VT_SOURCE_DIR + "/scripts/private-session.sh' '" +
                          VT_BROKER + "' --keep '" + VT_SOURCE_DIR + "' --needs '" + self + "' " +
                          setup + "-- env " + inside + "=1 '" + self +
                          "' --gtest_filter=" + filter + " 2>&1";
    std::fflush(nullptr);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start the private session";
        return;
    }
    std::string output;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    int status = pclose(pipe);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77) GTEST_SKIP() << output;
    EXPECT_EQ(code, 0) << output;
    // A filter that matched nothing would pass without running anything.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

class ThroughPkexec : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_private_session() && geteuid() != 0)
            GTEST_SKIP() << "a private session needs root (CI runs as root)";
    }

    // The right, obtained through pkexec and the broker beside the writer.
    static void obtain() {
        activation::use_backend(elevation::broker_backend(elevation::pkexec_command(VT_BROKER)));
        ASSERT_EQ(getuid(), geteuid());
        ASSERT_NE(geteuid(), 0u);
        ASSERT_EQ(rx_prepare_authorization(), 0);
    }

    static std::string folder_of(const std::string& path) {
        return path.substr(0, path.rfind('/'));
    }
};

}  // namespace

TEST_F(ThroughPkexec, ARegistrationIsWrittenAndRemovedAsRoot) {
    if (!in_private_session()) return run_in_private_session();
    obtain();
    auto record = library_record("/Users/Shared/Lib");
    std::string xml = "/Library/Application Support/Native Instruments/Service Center/Lib.xml";
    std::string resources = folder_of(VT_WRITER);
    auto registered =
        MUST(activation::registration_plan(Operation::register_library, 7, record, "i"))
            .apply(resources);
    EXPECT_TRUE(registered) << registered.error().text();
    struct stat st {};
    ASSERT_EQ(lstat(xml.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(vantoria_test::read_file(xml), record.xml);
    auto removed =
        MUST(activation::registration_plan(Operation::unregister_library, 7, record, "i"))
            .apply(resources);
    EXPECT_TRUE(removed) << removed.error().text();
    EXPECT_NE(lstat(xml.c_str(), &st), 0);
    rx_release_authorization();
}

// The user names a request file that only root could read, or that would tell through the
// writer's code what lies there: each gets the launcher's refusal of a request it could not
// copy, the same as a file of the user's own that does not exist.
TEST_F(ThroughPkexec, ARequestPathTheUserCannotReadRevealsNothing) {
    if (!in_private_session()) return run_in_private_session();
    obtain();
    std::string home = std::getenv("HOME");
    std::string link = home + "/etc";
    ASSERT_EQ(symlink("/etc", link.c_str()), 0);
    std::string digest =
        authorization::hex(vantoria_core::digest::sha256(vantoria_test::read_file(VT_WRITER)));
    for (std::string request :
         {std::string("/etc/shadow"), std::string("/root/does-not-exist"), std::string("/dev/zero"),
          link + "/shadow", home + "/missing.json"}) {
        SCOPED_TRACE(request);
        char output[8192] = {};
        EXPECT_EQ(rx_authorize(VT_WRITER, request.c_str(), digest.c_str(), output, sizeof output),
                  0);
        EXPECT_STREQ(output, "VT-D1-100-000-009\n");
    }
    rx_release_authorization();
}

// Where pkexec can ask no one, the refusal says so: a program the session's rule does not admit
// needs an administrator's password, and the session has no agent to ask for it (nor a terminal
// for pkexec's own).
TEST_F(ThroughPkexec, WithoutAnAgentTheRefusalSaysSo) {
    if (!in_private_session()) return run_in_private_session();
    activation::use_backend(elevation::broker_backend(elevation::pkexec_command("/usr/bin/true")));
    auto refused = activation::prepare();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), activation::authorization_no_agent_message);
}

// Nor is there anyone to ask without a system bus, even for the admitted broker.
TEST_F(ThroughPkexec, WithoutASystemBusTheRefusalSaysSo) {
    if (!in_private_session()) return run_in_private_session("without_system_bus.sh");
    activation::use_backend(elevation::broker_backend(elevation::pkexec_command(VT_BROKER)));
    auto refused = activation::prepare();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), activation::authorization_no_authority_message);
}
