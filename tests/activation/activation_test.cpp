/*
 * Checks how the administrator right is obtained and how the privileged writer is then started
 * with it. The first tests use a scripted elevation that answers the prompts and records launches
 * and releases, so nobody is asked for a password. The later ones run the real launcher script as
 * root in a private mount namespace, with a small shell script as the writer that reports what it
 * was given. In both, the right has to be prepared before rx_authorize will launch anything; the
 * launcher's own failures come back as printed codes, not as a status.
 */
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "desktop/src/platform/elevation/launcher.hpp"
#include "tests/support/main_thread/elevation_double.hpp"
#include "tests/support/temp_dir.hpp"

using namespace vantoria_desktop;
namespace elevation = vantoria_desktop::platform::elevation;
using vantoria_test::ElevationScript;
using vantoria_test::ScopedElevation;

namespace {

// The script is declared before `scoped`, which is built from it. Tests set answers and a launcher
// on the script and read its counts back.
struct Elevated : ::testing::Test {
    std::shared_ptr<ElevationScript> script = std::make_shared<ElevationScript>();
    ScopedElevation scoped{script};
};

// Runs `command` through /bin/sh, ignoring the launch command it was given.
auto shell_launcher(std::string command, bool* reaped = nullptr) {
    // `reaped` is kept as a plain pointer, so the flag must outlive the launch.
    return [command, reaped](
               const std::vector<std::string>&) -> std::expected<elevation::Launched, int32_t> {
        auto launched = elevation::launch_directly({"/bin/sh", "-c", command});
        if (launched && reaped) {
            // The original reap is copied out first; a wrapper that called launched->reap would
            // call itself.
            auto reap = launched->reap;
            launched->reap = [reap, reaped] {
                reap();
                *reaped = true;
            };
        }
        return launched;
    };
}

}  // namespace

TEST_F(Elevated, TheRightIsAskedUntilGrantedKeptAndReleased) {
    // The first prompt is refused and the second granted. The two calls after that find the right
    // held and do not prompt, hence two prompts for four calls.
    script->answers = {-60006, 0};
    EXPECT_EQ(activation::prepare().error().text(), "Autorização administrativa cancelada.");
    EXPECT_EQ(rx_prepare_authorization(), 0);  // prompts again, granted
    EXPECT_EQ(rx_prepare_authorization(), 0);  // held: no prompt
    EXPECT_TRUE(activation::prepare());
    EXPECT_EQ(script->prompts, 2);
    rx_release_authorization();
    rx_release_authorization();  // nothing held: nothing happens
    EXPECT_EQ(script->releases, 1);
    // After the release nothing is held, so this call has to prompt a third time.
    EXPECT_EQ(rx_prepare_authorization(), 0);
    EXPECT_EQ(script->prompts, 3);
}

// A right that no one could be asked for says so; every other refusal reads as a cancellation.
TEST_F(Elevated, ARefusalNamesWhetherAnyoneCouldBeAsked) {
    const std::pair<int32_t, std::string> cases[] = {
        {elevation::status_interaction_not_allowed,
         "Não foi possível pedir a senha de administrador: nenhum agente de autenticação do "
         "polkit atende nesta sessão."},
        {elevation::status_authority_unreachable,
         "Não foi possível pedir a senha de administrador: o polkit não responde (sem barramento "
         "do sistema)."},
        {elevation::status_denied, "Autorização administrativa cancelada."},
        {elevation::status_tool_failed, "Autorização administrativa cancelada."},
    };
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        script->answers = {status};
        EXPECT_EQ(activation::prepare().error().text(), text);
    }
    // None of the refusals above left a right behind, so nothing is launched; a null buffer of
    // length 0 is accepted.
    EXPECT_EQ(rx_authorize("/w", "/r", "00", nullptr, 0), elevation::status_denied);
}

TEST_F(Elevated, AuthorizeNeedsTheRightAndLeavesTheBufferAloneOnFailure) {
    char buffer[8];
    // Filled with a known letter, so that even a single terminating zero written on failure would
    // show.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(rx_authorize("/w", "/r", "00", buffer, sizeof buffer), -60005);
    // Without the right, the call is refused before any process is started.
    EXPECT_TRUE(script->launches.empty());
    ASSERT_EQ(rx_prepare_authorization(), 0);
    // No launcher is set in the script, so the launch fails, but its command is still recorded for
    // the check below.
    EXPECT_EQ(rx_authorize("/w", "/r", "00", buffer, sizeof buffer), elevation::status_tool_failed);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "xxxxxxxx");
    ASSERT_EQ(script->launches.size(), 1u);
    // env -i drops the caller's environment and sets only PATH, and -p keeps the shell from giving
    // up an effective user id that differs from the real one. After the script text, "Vantoria"
    // becomes $0, and the writer, the request and the digest become $1 to $3.
    EXPECT_EQ(script->launches[0],
              (std::vector<std::string>{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                        "/bin/sh", "-p", "-c", elevation::launcher_script,
                                        "Vantoria", "/w", "/r", "00"}));
}

TEST_F(Elevated, OutputIsCutToTheBufferAndTheRestDrainedAndTheChildReaped) {
    ASSERT_EQ(rx_prepare_authorization(), 0);
    bool reaped = false;
    script->launcher = shell_launcher("printf 0123456789", &reaped);
    // Ten digits are printed and five bytes are available: four digits and the terminating zero.
    // Cut output still counts as success.
    char small[5];
    EXPECT_EQ(rx_authorize("/w", "/r", "00", small, sizeof small), 0);
    EXPECT_STREQ(small, "0123");
    EXPECT_TRUE(reaped);
    // Far more than a pipe holds: the launcher must not block on a full pipe.
    script->launcher = shell_launcher("head -c 1000000 /dev/zero | tr '\\0' a; echo done");
    // Room for the terminating zero only; the million letters still have to be read to the end, so
    // that the child can finish.
    char one[1];
    EXPECT_EQ(rx_authorize("/w", "/r", "00", one, sizeof one), 0);
    EXPECT_EQ(one[0], '\0');
    script->launcher = shell_launcher("printf 'VT-D1-100-000-007\\n'");
    char whole[64];
    EXPECT_EQ(rx_authorize("/w", "/r", "00", whole, sizeof whole), 0);
    // The line end is part of the output and is not trimmed.
    EXPECT_STREQ(whole, "VT-D1-100-000-007\n");
}

namespace {

// The launcher as root, run for real. A tool can be made to fail inside a private mount
// namespace by binding /bin/false over it.
class Launcher : public Elevated {
  protected:
    // Skips unless the test runs as root and a trial with /bin/true shows that private mounts
    // work, then obtains the scripted right that run() needs.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the launcher runs as root";
        if (std::system("/usr/bin/unshare --mount --propagation private /bin/true") != 0)
            GTEST_SKIP() << "private mount namespaces are not allowed here";
        ASSERT_EQ(rx_prepare_authorization(), 0);
        writer = folder / "system_writer";
        request = folder / "authorization.json";
        // These are 24 bytes, the size that the writer reports for its copy of the request.
        vantoria_test::write_file(request, "{\"operation\":\"register\"}");
        // Prints the number of arguments, the modes and owners of the files, the umask and the
        // environment. "lost" goes to standard error and must not turn up in the output. Only the
        // first 100 bytes of the request are shown, with zero bytes turned into "0", because the
        // output is read as a C string.
        vantoria_test::write_file(writer,
                                  "#!/bin/sh\n"
                                  "echo \"arguments $#: $(basename \"$1\")\"\n"
                                  "[ \"$(dirname \"$1\")\" = \"$(dirname \"$0\")\" ] && "
                                  "echo 'request beside me'\n"
                                  "echo \"request $(stat -c '%a %u %s' \"$1\")\"\n"
                                  "echo \"umask $(umask)\"\n"
                                  "echo \"stage $(stat -c '%a %u' \"$(dirname \"$0\")\")\"\n"
                                  "echo \"self $(stat -c '%a %u' \"$0\")\"\n"
                                  "env | sort\n"
                                  "echo lost >&2\n"
                                  "head -c 100 \"$1\" | tr '\\0' 0\n");
        chmod(writer.c_str(), 0755);
        // Taken from the file as written, so it matches the writer until a test offers another
        // one.
        sha = vantoria_core::encoding::hex(
            vantoria_core::digest::sha256(vantoria_test::read_file(writer)));
    }

    // The launcher's output, run in a private mount namespace with a fresh /tmp (holding only
    // the test's folder) and `tool`, when given, replaced by /bin/false. What the launcher left
    // in /tmp is checked afterwards.
    std::string run(const std::string& expected_sha, const std::string& tool = "") {
        script->launcher = [this, tool](const std::vector<std::string>& argv)
            -> std::expected<elevation::Launched, int32_t> {
            // For the inner shell, folder is $0 and tool is $1. An empty tool is passed as well,
            // so that the shift in the script removes exactly one argument and leaves the
            // launcher's own command.
            std::vector<std::string> wrapped = {"/usr/bin/unshare", "--mount",     "--propagation",
                                                "private",          "/bin/sh",     "-c",
                                                private_tmp,        folder.path(), tool};
            wrapped.insert(wrapped.end(), argv.begin(), argv.end());
            return elevation::launch_directly(wrapped);
        };
        char output[65536];
        EXPECT_EQ(rx_authorize(writer.c_str(), request.c_str(), expected_sha.c_str(), output,
                               sizeof output),
                  0);
        std::string text = output;
        // The launcher's output stands before the marker and the listing of /tmp after it.
        size_t marker = text.find(tmp_marker);
        // The set-up leaves with 97 before it reaches the marker, so a missing marker means that
        // the mounts failed, not the launcher.
        if (marker == std::string::npos) {
            ADD_FAILURE() << "the private /tmp was not set up: " << text;
            return text;
        }
        EXPECT_EQ(text.substr(marker + tmp_marker.size()), left_in_tmp())
            << "the launcher left something in /tmp";
        return text.substr(0, marker);
    }

    // What /tmp holds besides the launcher's leftovers: the first component of the test folder.
    std::string left_in_tmp() const {
        std::string_view path = folder.path();
        if (!path.starts_with("/tmp/")) return "";
        // Removes "/tmp/", five characters: "/tmp/x/y" gives "x" and a line end, just as ls prints
        // it. A test folder elsewhere leaves the new /tmp empty, hence no text.
        path.remove_prefix(5);
        return std::string(path.substr(0, path.find('/'))) + "\n";
    }

    // Has to match the echo at the end of private_tmp, line end included.
    static constexpr std::string_view tmp_marker = "--tmp--\n";
    // A new /tmp would hide a test folder that lies in it, so the folder is first bound to /mnt
    // and moved back once the tmpfs is mounted. /bin/false goes over the tool last, after the
    // other mounts are done. The mounts stay in the private namespace and vanish with it.
    static constexpr const char* private_tmp =
        "folder=$0; tool=$1; shift; "
        "case $folder in /tmp/*) mount --bind \"$folder\" /mnt || exit 97;; esac; "
        "mount -t tmpfs tmpfs /tmp || exit 97; "
        "case $folder in /tmp/*) mkdir -p \"$folder\" && mount --move /mnt \"$folder\" || exit "
        "97;; "
        "esac; "
        "if [ -n \"$tool\" ]; then mount --bind /bin/false \"$tool\" || exit 97; fi; "
        "\"$@\"; echo --tmp--; ls -A /tmp";

    vantoria_test::TempDir folder;
    std::string writer, request, sha;
};

// The launched shell inherits this folder, so it is the PWD that the writer is expected to report;
// the text is empty when getcwd fails.
std::string current_folder() {
    char path[4096];
    return getcwd(path, sizeof path) ? path : "";
}

}  // namespace

// The numbers are mode, owner and, for the request, size. The copies belong to root (0) in a stage
// that only root may enter, and the writer's copy has lost its write bit: 500 instead of the 755
// of the original.
TEST_F(Launcher, RunsTheCheckedCopyAsRootWithOnlyTheRequestPath) {
    // The writer gets a copy of the request that root made beside it in the launcher's stage.
    EXPECT_EQ(run(sha),
              "arguments 1: authorization.json\n"
              "request beside me\n"
              "request 600 0 24\n"
              "umask 0077\n"
              "stage 700 0\n"
              "self 500 0\n"
              // The shell sets PWD itself; nothing of the caller's environment passes.
              "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"
              "PWD=" +
                  current_folder() +
                  "\n"
                  "{\"operation\":\"register\"}");
}

TEST_F(Launcher, EachFailingStepPrintsItsCode) {
    // The link leads to the valid writer, so its refusal is due to the link itself, not to the
    // content behind it.
    std::string link = folder / "link";
    ASSERT_EQ(symlink(writer.c_str(), link.c_str()), 0);
    std::string directory = folder / "directory";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    // `tool` is the program replaced by /bin/false, which makes that step fail; `code` is the last
    // part of the printed line.
    struct Case {
        const char* name;
        std::string writer;
        std::string sha;
        std::string tool;
        const char* code;
    } cases[] = {
        {"no stage folder", writer, sha, "/usr/bin/mktemp", "003"},
        {"no writer", folder / "missing", sha, "", "004"},
        {"writer is a folder", directory, sha, "", "004"},
        {"writer is a link", link, sha, "", "004"},
        {"no digest", writer, sha, "/usr/bin/shasum", "006"},
        {"another digest", writer, std::string(64, '0'), "", "007"},
        {"upper-case digest", writer,
         [&] {
             // The same digest in capital letters is refused, so callers must pass it in lower
             // case, as hex() gives it in SetUp.
             std::string upper = sha;
             for (char& c : upper)
                 c = static_cast<char>(toupper(c));
             return upper;
         }(),
         "", "007"},
        {"not executable", writer, sha, "/bin/chmod", "008"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writer = c.writer;
        // run() also expects status 0 here: a failing step shows only in the printed code.
        EXPECT_EQ(run(c.sha, c.tool), std::string("VT-D1-100-000-") + c.code + "\n");
    }
    // The cases hold copies of the paths made before the loop, and the last one uses the valid
    // writer, so `writer` is valid again at this point. A new last case with another writer would
    // upset the request checks below.
    std::string writer_path = writer;
    // The writer passes its checks here, so 009 is about the request alone: missing, a link, or a
    // folder.
    for (std::string missing : {folder / "missing", link, directory}) {
        SCOPED_TRACE(missing);
        writer = writer_path;
        request = missing;
        EXPECT_EQ(run(sha), "VT-D1-100-000-009\n");
    }
}

TEST_F(Launcher, CopiesAreBoundedAndNeverWaitOnAPipe) {
    // Nothing ever writes to this pipe, so a plain open for reading would wait forever.
    std::string pipe = folder / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    std::string valid_writer = writer;
    for (const char* offered : {"/dev/zero", "pipe"}) {
        SCOPED_TRACE(offered);
        // "pipe" stands for the path made above; /dev/zero is used as it is. Copying an endless or
        // empty source has to end, and the digest of the copy then fails to match, hence 007.
        writer = offered == std::string("pipe") ? pipe : offered;
        EXPECT_EQ(run(sha), "VT-D1-100-000-007\n");
    }
    writer = valid_writer;
    // A request has no digest to match, so the writer still runs and reports the size of its copy.
    // /dev/zero is cut at 50331649 bytes, which is 48 MiB (50331648) plus one, and the pipe gives
    // an empty file.
    struct Case {
        std::string request;
        const char* seen;
    } cases[] = {
        {"/dev/zero", "request 600 0 50331649\n"},  // one byte more than the writer accepts
        {pipe, "request 600 0 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        request = c.request;
        std::string output = run(sha);
        // Only the request line is looked for, since the rest of the writer's report is compared
        // in full in an earlier test.
        EXPECT_NE(output.find(c.seen), std::string::npos) << output;
    }
}
