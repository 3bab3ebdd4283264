#include "desktop/src/activation/plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/random/random.hpp"
#include "core/src/registration/product_hints.hpp"
#include "desktop/src/activation/authorization.hpp"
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
namespace private_root = vantoria_test::private_root;
using activation::Plan;
using vantoria_core::registration::Metadata;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

Plan file_plan(const std::string& operation, const Files& files) {
    authorization::Manifest manifest;
    manifest.operation = operation;
    manifest.product = 7;
    manifest.request = vantoria_core::random::uuid_v4();
    for (const auto& [path, content] : files)
        manifest.files.push_back({path, vantoria_core::encoding::base64_encode(content),
                                  authorization::hex(vantoria_core::digest::sha256(content))});
    Plan plan;
    plan.envelope = authorization::envelope(manifest);
    plan.verified = MUST(authorization::verify(plan.envelope));
    return plan;
}

std::string completion(const Plan& plan) {
    const auto& manifest = plan.verified.manifest;
    return "RX_ACTIVATION_OK:" + manifest.operation + ":" + manifest.request + ":" +
           std::to_string(plan.verified.files.size());
}

// The failure of a step with the support code it reports and the file or folder it names.
std::string failed(const std::string& code, const std::string& support = "",
                   const std::string& concerns = "") {
    return "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, "
           "entre em contato com o suporte. Código: VT-201-" +
           code + "." + (support.empty() ? "" : " " + support) +
           (concerns.empty() ? "" : " (" + concerns + ")");
}

std::string outcome(const vantoria_core::Result<void>& done) {
    return done ? "ok" : done.error().text();
}

// The names in a folder, one per line.
std::string listing(const std::string& folder) {
    std::string names;
    for (const auto& name : vantoria_test::list_folder(folder))
        names += name + "\n";
    return names;
}

// `text` with the fresh name of a stage folder ("vt-authorize-<uuid>") read as "vt-authorize-*".
std::string without_stage_name(std::string text) {
    const std::string prefix = "vt-authorize-";
    const size_t uuid = 36;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t start = at + prefix.size();
        if (text.size() - start < uuid) break;
        if (text.find_first_not_of("0123456789abcdef-", start) < start + uuid) continue;
        text.replace(start, uuid, "*");
    }
    return text;
}

// The top folder below /tmp that holds this build tree ("/tmp/tmp.X"), or "" when it lies
// elsewhere.
std::string build_tree_below_tmp() {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return self.starts_with("/tmp/") ? self.substr(0, self.find('/', 5)) : "";
}

// What a step left in /tmp: its names, without the folder of a build tree below /tmp that the
// private root keeps visible.
std::string tmp_listing() {
    const std::string tree = build_tree_below_tmp();
    const std::string kept = tree.empty() ? "" : tree.substr(5) + "\n";
    std::string names = listing("/tmp");
    if (!kept.empty() && names.starts_with(kept)) names.erase(0, kept.size());
    return names;
}

// Inside a private root, as root with the right held: the writer in `resources` is whatever
// shell script a test puts there.
class StubWriter : public ::testing::Test {
  protected:
    static constexpr const char* resources = "/Users/resources";

    static void in_private_root(const std::function<void()>& body) {
        private_root::run([&] {
            activation::use_backend(elevation::root_backend());
            ASSERT_EQ(rx_prepare_authorization(), 0);
            ASSERT_EQ(mkdir(resources, 0755), 0);
            body();
        });
    }

    // A writer that a step runs: the application takes it for the one it was built with.
    static void writer(const std::string& script) {
        std::string bytes = "#!/bin/sh\n" + script;
        vantoria_test::write_file(std::string(resources) + "/" + activation::writer_name, bytes);
        activation::use_writer_digest(authorization::hex(vantoria_core::digest::sha256(bytes)));
    }
};

}  // namespace

TEST(RegistrationPlan, IsBuiltLocallyAndChecked) {
    Metadata record = library_record("/Users/Shared/Lib");
    Plan plan = MUST(
        activation::registration_plan(Operation::unregister_library, 9, record, "installation-1"));
    const auto& manifest = plan.verified.manifest;
    EXPECT_EQ(manifest.version, 2u);
    EXPECT_EQ(manifest.operation, "unregister");
    EXPECT_EQ(manifest.product, 9u);
    EXPECT_EQ(manifest.revision, 0u);
    EXPECT_TRUE(manifest.files.empty());
    EXPECT_TRUE(plan.verified.files.empty());
    EXPECT_EQ(manifest.registration, record);
    EXPECT_EQ(manifest.installation, "installation-1");
    EXPECT_TRUE(vantoria_core::random::is_uuid(manifest.request));
    EXPECT_EQ(MUST(authorization::verify(plan.envelope)).manifest.request, manifest.request);
    Plan again =
        MUST(activation::registration_plan(Operation::unregister_library, 9, record, std::nullopt));
    EXPECT_NE(again.verified.manifest.request, manifest.request);
    EXPECT_EQ(again.verified.manifest.installation, std::nullopt);

    Metadata odd = record;
    odd.hfs = "Macintosh HD:Users:Shared:Lib";
    EXPECT_EQ(activation::registration_plan(Operation::register_library, 9, odd, std::nullopt)
                  .error()
                  .text(),
              "Invalid registration path");
    EXPECT_EQ(
        activation::registration_plan(Operation::install, 9, record, std::nullopt).error().text(),
        "Unsupported request");
}

TEST_F(StubWriter, ARegisterSucceedsOnItsCompletionLineAndLeavesNoStage) {
    in_private_root([] {
        ASSERT_EQ(mkdir("/Users/tmp", 01777), 0);
        setenv("TMPDIR", "/Users/tmp", 1);
        Plan plan = MUST(activation::registration_plan(Operation::register_library, 7,
                                                       library_record("/Users/L"), "i"));
        writer(
            "cp \"$1\" /Users/seen.json\n"
            "stat -c '%a %u %n' \"$(dirname \"$1\")\" > /Users/seen-stage\n"
            "echo 'Arquivos de configuração verificados e instalados.'\n"
            "printf '" +
            completion(plan) + "\\r\\n'\n");
        EXPECT_EQ(outcome(plan.apply(resources)), "ok");
        EXPECT_EQ(vantoria_test::read_file("/Users/seen.json"), plan.envelope);
        // The writer reads root's own copy, in the launcher's stage.
        std::string stage = vantoria_test::read_file("/Users/seen-stage");
        EXPECT_TRUE(stage.starts_with("700 0 /tmp/vt-exec.")) << stage;
        EXPECT_EQ(listing("/Users/tmp"), "");
        EXPECT_EQ(tmp_listing(), "");  // nor the launcher's own stage
    });
}

namespace {

// Launches as root, keeping the request path of the last launch.
class RecordingBackend : public elevation::Backend {
  public:
    explicit RecordingBackend(std::string& request) : request_(request) {}
    int32_t obtain() override { return 0; }
    void release() override {}
    std::expected<elevation::Launched, int32_t> launch(
        const std::vector<std::string>& argv) override {
        request_ = argv.at(9);
        return elevation::launch_directly(argv);
    }

  private:
    std::string& request_;
};

}  // namespace

TEST_F(StubWriter, TheStageLiesInTmpdirOnlyWhenNoOtherUserCanChangeIt) {
    in_private_root([] {
        std::string request;
        activation::use_backend(std::make_unique<RecordingBackend>(request));
        ASSERT_EQ(rx_prepare_authorization(), 0);
        writer("exit 0\n");
        auto folder = [](const char* path, mode_t mode, uid_t owner = 0) {
            ASSERT_EQ(mkdir(path, mode), 0) << path;
            ASSERT_EQ(chmod(path, mode), 0);
            ASSERT_EQ(chown(path, owner, owner), 0);
        };
        folder("/Users/private", 0700);
        folder("/Users/sticky", 01777);
        folder("/Users/open", 0777);
        folder("/Users/open/inner", 0700);
        folder("/Users/group", 0770);
        folder("/Users/theirs", 0700, 65534);
        ASSERT_EQ(symlink("/Users/private", "/Users/to-private"), 0);
        ASSERT_EQ(symlink("/Users/open/inner", "/Users/to-inner"), 0);
        vantoria_test::write_file("/Users/file", "");
        struct Case {
            const char* tmpdir;  // nullptr: unset
            const char* used;
        } cases[] = {
            {nullptr, "/tmp"},
            {"/Users/private", "/Users/private"},
            {"/Users/sticky/", "/Users/sticky"},
            {"/Users/to-private", "/Users/private"},
            {"/Users/open", "/tmp"},
            {"/Users/open/inner", "/tmp"},
            {"/Users/to-inner", "/tmp"},
            {"/Users/group", "/tmp"},
            {"/Users/theirs", "/tmp"},
            {"/Users/missing", "/tmp"},
            {"/Users/file", "/tmp"},
            {"Users/private", "/tmp"},
        };
        Plan plan = MUST(activation::registration_plan(Operation::register_library, 7,
                                                       library_record("/Users/L"), "i"));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.tmpdir ? c.tmpdir : "unset");
            if (c.tmpdir)
                setenv("TMPDIR", c.tmpdir, 1);
            else
                unsetenv("TMPDIR");
            request.clear();
            // Only the folder of the request is looked at; the step itself is checked elsewhere.
            (void)plan.apply(resources);
            EXPECT_TRUE(request.starts_with(std::string(c.used) + "/vt-authorize-")) << request;
        }
    });
}

TEST_F(StubWriter, WithoutTheCompletionLineOfThisRequestTheStepFails) {
    in_private_root([] {
        Plan plan = MUST(activation::registration_plan(Operation::register_library, 7,
                                                       library_record("/Users/L"), "i"));
        std::string line = completion(plan);
        std::string other = completion(MUST(activation::registration_plan(
            Operation::register_library, 7, library_record("/Users/L"), "i")));
        std::string none = failed("106", "VT-D1-100-000-002");
        struct Case {
            std::string printed;
            std::string expected;
        } cases[] = {
            {"first\n" + line + "\nlast\n", "ok"},
            {"first\n" + line, "ok"},
            {"", none},
            {other + "\n", none},
            {line.substr(0, line.size() - 1) + "1\n", none},
            {line + " \n", none},
            {"x" + line + "\n", none},
            {"RX_ACTIVATION_OK:unregister" + line.substr(line.find(':', 17)) + "\n", none},
            {"Arquivos de configuração verificados e instalados.\nVT-D1-103-002-001\n",
             failed("106", "VT-D1-103-002-001",
                    "/Library/Preferences/com.native-instruments.Lib.plist")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.printed);
            vantoria_test::write_file("/Users/printed", c.printed);
            writer("cat /Users/printed\n");
            EXPECT_EQ(outcome(plan.apply(resources)), c.expected);
        }
        EXPECT_EQ(tmp_listing(), "");
    });
}

TEST_F(StubWriter, ALaunchWithoutTheRightFails) {
    in_private_root([] {
        writer("echo never\n");
        rx_release_authorization();
        Plan plan = MUST(activation::registration_plan(Operation::unregister_library, 7,
                                                       library_record("/Users/L"), "i"));
        EXPECT_EQ(outcome(plan.apply(resources)), failed("305", "VT-D1-100-000-001"));
        EXPECT_EQ(tmp_listing(), "");
    });
}

TEST_F(StubWriter, FilesAreReadBackAfterTheWriterCompleted) {
    in_private_root([] {
        ASSERT_EQ(mkdir("/Library/A", 0755), 0);
        Files files = {{"/Library/A/one.txt", "first"}, {"/Library/A/two.txt", "second"}};
        Plan install = file_plan("install", files);
        Plan uninstall = file_plan("uninstall", files);
        struct Case {
            const char* name;
            const Plan& plan;
            std::string effect;
            std::string expected;
        } cases[] = {
            {"both written", install, "printf first > one.txt; printf second > two.txt", "ok"},
            {"the second differs", install, "printf first > one.txt; printf secon_ > two.txt",
             failed("207", "VT-D1-107-002-003", files[1].first)},
            {"the second longer", install, "printf first > one.txt; printf second! > two.txt",
             failed("207", "VT-D1-107-002-003", files[1].first)},
            {"the first missing", install, "printf second > two.txt",
             failed("207", "VT-D1-107-001-002", files[0].first)},
            {"the first a link to the right bytes", install,
             "printf first > real; ln -s real one.txt; printf second > two.txt",
             failed("207", "VT-D1-107-001-002", files[0].first)},
            {"both removed", uninstall, "", "ok"},
            {"the first still there", uninstall, "printf first > one.txt",
             failed("407", "VT-D1-107-001-001", files[0].first)},
            {"the second a dangling link", uninstall, "ln -s nowhere two.txt",
             failed("407", "VT-D1-107-002-001", files[1].first)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            writer("cd /Library/A && rm -f * && " + c.effect + "\necho '" + completion(c.plan) +
                   "'\n");
            EXPECT_EQ(outcome(c.plan.apply(resources)), c.expected);
        }
    });
}

TEST_F(StubWriter, EachStageBeforeTheLaunchHasItsCode) {
    in_private_root([] {
        // A read-only folder, a nearly full one and one whose name is not UTF-8.
        for (const char* folder : {"/Users/tmp", "/Users/ro", "/Users/full", "/Users/\xff"})
            ASSERT_EQ(mkdir(folder, 0755), 0);
        ASSERT_EQ(mount("tmpfs", "/Users/ro", "tmpfs", MS_RDONLY, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", "/Users/full", "tmpfs", 0, "size=64k"), 0);
        Plan small = MUST(activation::registration_plan(Operation::register_library, 7,
                                                        library_record("/Users/L"), "i"));
        Plan large = file_plan("install", {{"/Library/big", std::string(100'000, 'b')}});
        const std::string carried = std::string(resources) + "/" + activation::writer_name;
        struct Case {
            const char* name;
            const char* tmpdir;
            const Plan& plan;
            std::string writer;
            std::string expected;
        } cases[] = {
            {"no stage folder", "/Users/ro", small, "exit 0\n", failed("102", "", "/Users/ro")},
            {"no room for the request", "/Users/full", large, "exit 0\n",
             failed("203", "", "/Users/full/vt-authorize-*/authorization.json")},
            {"no writer", "/Users/tmp", small, "", failed("104", "", carried)},
            {"a writer of another build", "/Users/tmp", small, "other", failed("104", "", carried)},
            {"a stage path that is not UTF-8", "/Users/\xff", small, "exit 0\n", failed("104")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            unlink(carried.c_str());
            if (!c.writer.empty()) writer(c.writer);
            if (c.writer == "other") vantoria_test::write_file(carried, "#!/bin/sh\necho never\n");
            setenv("TMPDIR", c.tmpdir, 1);
            // The stage folder's name is fresh for every step.
            EXPECT_EQ(without_stage_name(outcome(c.plan.apply(resources))), c.expected);
            if (std::string(c.tmpdir) != "/Users/ro") {
                EXPECT_EQ(listing(c.tmpdir), "");
            }
        }
    });
}

namespace {

std::string folder_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

// The built writer, run through the built broker as pkexec would start it, inside a private root.
class RealWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the writer runs as root (CI runs as root)";
    }

    static void in_private_root(const std::function<void()>& body) {
        private_root::run([&] {
            activation::use_backend(elevation::broker_backend({VT_BROKER}));
            ASSERT_EQ(rx_prepare_authorization(), 0);
            body();
            rx_release_authorization();
        });
    }

    static Plan plan(Operation operation, const Metadata& record) {
        return MUST(activation::registration_plan(operation, 7, record, "installation"));
    }

    const std::string resources = folder_of(VT_WRITER);
};

}  // namespace

TEST_F(RealWriter, RegistersAndUnregistersALibrary) {
    in_private_root([this] {
        Metadata record = library_record("/Users/Shared/Lib");
        std::string xml = "/Library/Application Support/Native Instruments/Service Center/Lib.xml";
        std::string plist = "/Library/Preferences/com.native-instruments.Lib.plist";

        EXPECT_EQ(outcome(plan(Operation::register_library, record).apply(resources)), "ok");
        EXPECT_EQ(vantoria_test::read_file(xml), record.xml);
        struct stat st {};
        ASSERT_EQ(lstat(plist.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_uid, 0u);

        EXPECT_EQ(outcome(plan(Operation::unregister_library, record).apply(resources)), "ok");
        EXPECT_NE(lstat(xml.c_str(), &st), 0);
        EXPECT_NE(lstat(plist.c_str(), &st), 0);
        EXPECT_EQ(tmp_listing(), "");
    });
}

TEST_F(RealWriter, TheWritersRefusalsArriveWithTheirCodes) {
    in_private_root([this] {
        Metadata elsewhere = library_record("/Users/Shared/Lib");
        elsewhere.hfs = MUST(vantoria_privileged::kontakt::hfs("/Users/Shared/Other"));
        EXPECT_EQ(outcome(plan(Operation::register_library, elsewhere).apply(resources)),
                  failed("106", "VT-D1-102-000-009", "/Users/Shared/Lib"));
        // Nothing registered: records that are already gone count as removed.
        EXPECT_EQ(outcome(plan(Operation::unregister_library, library_record("/Users/Shared/Lib"))
                              .apply(resources)),
                  "ok");
        EXPECT_EQ(listing("/Library"), "");
    });
}

// Root's stage for the launch lies in /tmp: when it cannot be made there, the failure names the
// folder.
TEST_F(RealWriter, RootsStageWithoutRoomNamesTheTemporaryFolder) {
    in_private_root([this] {
        ASSERT_EQ(mkdir("/Users/tmp", 0700), 0);
        setenv("TMPDIR", "/Users/tmp", 1);
        // A build tree below /tmp (a clone made with mktemp -d) stays where the writer is looked
        // for: the full tmpfs keeps one inode for its folder, and the tree is bound there again.
        const std::string tree = build_tree_below_tmp();
        if (!tree.empty()) {
            ASSERT_EQ(mkdir("/Users/tree", 0700), 0);
            ASSERT_EQ(mount(tree.c_str(), "/Users/tree", nullptr, MS_BIND | MS_REC, nullptr), 0);
        }
        const std::string options =
            tree.empty() ? "mode=1777,nr_inodes=1" : "mode=1777,nr_inodes=2";
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, options.c_str()), 0);
        if (!tree.empty()) {
            ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
            ASSERT_EQ(mount("/Users/tree", tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr), 0);
        }
        EXPECT_EQ(outcome(plan(Operation::register_library, library_record("/Users/Shared/Lib"))
                              .apply(resources)),
                  failed("106", "VT-D1-100-000-003", "/tmp"));
        EXPECT_EQ(listing("/Library"), "");
    });
}

namespace {

// Another local user (65534) who, for as long as it runs, moves every stage folder it can find
// in `folders` aside, puts a folder of its own in its place and keeps its own request in it.
class StageSwapper {
  public:
    StageSwapper(std::vector<std::string> folders, std::string request) {
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        for (;;) {
            for (const auto& folder : folders)
                swap_stages_in(folder, request);
            sched_yield();
        }
    }
    ~StageSwapper() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

  private:
    static void swap_stages_in(const std::string& folder, const std::string& request) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) return;
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (!name.starts_with("vt-authorize-")) continue;
            std::string stage = folder + "/" + name;
            struct stat st {};
            if (lstat(stage.c_str(), &st) != 0) continue;
            if (st.st_uid != getuid()) {
                if (rename(stage.c_str(), (folder + "/.aside-" + name).c_str()) != 0) continue;
                if (mkdir(stage.c_str(), 0777) != 0) continue;
                chmod(stage.c_str(), 0777);
            }
            plant(stage + "/authorization.json", request);
        }
        closedir(dir);
    }

    // Puts `request` at `path` unless the file there is already the swapper's own.
    static void plant(const std::string& path, const std::string& request) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && st.st_uid == getuid()) return;
        std::string mine = path + ".mine";
        int fd = open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return;
        bool written =
            write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
        close(fd);
        if (written) rename(mine.c_str(), path.c_str());
    }

    pid_t pid_ = -1;
};

}  // namespace

TEST_F(RealWriter, AnotherUserCannotSwapTheStageOrTheRequest) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP()
        << "a hundred privileged launches against a swapper that never yields take "
           "minutes in a plain build and outlast the test's time limit with the sanitizers";
#endif
    struct Case {
        const char* name;
        std::function<std::unique_ptr<elevation::Backend>()> backend;
    } cases[] = {
        {"through the broker", [] { return elevation::broker_backend({VT_BROKER}); }},
        {"as root", [] { return elevation::root_backend(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        private_root::run([&] {
            activation::use_backend(c.backend());
            ASSERT_EQ(rx_prepare_authorization(), 0);
            // A shared folder that others may write, without the sticky bit.
            ASSERT_EQ(mkdir("/Users/shared-tmp", 0777), 0);
            ASSERT_EQ(chmod("/Users/shared-tmp", 0777), 0);
            setenv("TMPDIR", "/Users/shared-tmp", 1);
            Metadata record = library_record("/Users/Shared/Lib");
            std::string theirs =
                file_plan("install", {{"/Library/Attacker/owned.txt", "owned"}}).envelope;
            std::string first_failure;
            {
                StageSwapper swapper({"/Users/shared-tmp", "/tmp"}, theirs);
                for (int round = 0; round < 50; ++round) {
                    std::string done =
                        outcome(plan(Operation::register_library, record).apply(resources));
                    if (done != "ok" && first_failure.empty())
                        first_failure = "round " + std::to_string(round) + ": " + done;
                }
            }
            EXPECT_EQ(first_failure, "");
            struct stat st {};
            EXPECT_NE(lstat("/Library/Attacker", &st), 0) << "root carried out their request";
            rx_release_authorization();
        });
    }
}
