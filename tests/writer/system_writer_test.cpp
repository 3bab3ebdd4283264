// The writer executable run end to end as root inside a private root, as the launcher runs it:
// one request file, only PATH in the environment, the file-creation mask 077.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/src/authorization/authorization.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/base64.hpp"
#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "privileged/references/references.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writer/harness.hpp"

namespace {

using namespace writer_test;
using vantoria_core::json::Json;
using vantoria_test::read_file;
using vantoria_test::write_file;
namespace authorization = vantoria_core::authorization;
namespace references = vantoria_desktop::references;

const std::string written = "Arquivos de configuração verificados e instalados.\n";
const std::string removed = "Arquivos de configuração removidos.\n";
const std::string request_path = "/tmp/request/authorization.json";

struct Request {
    Json document;

    std::string id() const { return document["request"].get<std::string>(); }
    std::string completion() const {
        return "RX_ACTIVATION_OK:" + document["operation"].get<std::string>() + ":" + id() + ":" +
               std::to_string(document["files"].size()) + "\n";
    }
};

Request file_request(const std::string& operation,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    Json entries = Json::array();
    for (const auto& [path, content] : files)
        entries.push_back({{"path", path},
                           {"data", vantoria_core::encoding::base64_encode(content)},
                           {"sha256", authorization::hex(vantoria_core::digest::sha256(content))}});
    return {Json{{"version", 2},
                 {"operation", operation},
                 {"product", 7},
                 {"revision", 0},
                 {"request", vantoria_core::random::uuid_v4()},
                 {"files", entries}}};
}

Request registration_request(const std::string& operation,
                             const vantoria_core::registration::Metadata& record) {
    auto named = authorization::operation_named(operation).value();
    return {authorization::to_json(authorization::registration_request(named, 7, record, {}))};
}

// Writes the request file and runs the writer on it.
Outcome run(const Request& request, uid_t uid = 0) {
    make_folder("/tmp/request", 0700);
    write_file(request_path, vantoria_core::json::dump(Json{
                                 {"payload", vantoria_core::encoding::base64_encode(
                                                 vantoria_core::json::dump(request.document))}}));
    return run_writer({request_path}, uid);
}

Outcome failed(const std::string& lines) {
    return {1, lines + "\n"};
}

}  // namespace

TEST(WriterExecutable, InstallsAndUninstallsFiles) {
    vantoria_test::private_root::run([] {
        std::vector<std::pair<std::string, std::string>> files{{"/Library/Vendor/a/one.txt", "1"},
                                                               {"/Library/Vendor/two.txt", "22"}};
        Request install = file_request("install", files);
        EXPECT_EQ(run(install), (Outcome{0, written + install.completion()}));
        for (const auto& [path, content] : files) {
            EXPECT_EQ(read_file(path), content);
            EXPECT_EQ(facts(path).mode, 0644u);
            EXPECT_EQ(facts(path).uid, 0u);
        }
        EXPECT_EQ(facts("/Library/Vendor/a").mode, 0755u);

        Request uninstall = file_request("uninstall", files);
        EXPECT_EQ(run(uninstall), (Outcome{0, removed + uninstall.completion()}));
        for (const auto& [path, content] : files)
            EXPECT_FALSE(present(path)) << path;

        Request nothing = file_request("uninstall", {});
        EXPECT_EQ(run(nothing),
                  (Outcome{0, removed + "RX_ACTIVATION_OK:uninstall:" + nothing.id() + ":0\n"}));
    });
}

TEST(WriterExecutable, RegistersAndUnregistersALibrary) {
    vantoria_test::private_root::run([] {
        auto record = library_record();
        std::string xml = references::service_center_xml(record.name);
        std::string list = references::system_property_list(record.name);
        Request enrol = registration_request("register", record);
        EXPECT_EQ(run(enrol), (Outcome{0, written + enrol.completion()}));
        EXPECT_EQ(read_file(xml), record.xml);
        EXPECT_EQ(facts(xml).mode, 0644u);
        EXPECT_EQ(facts(list).mode, 0644u);

        Request leave = registration_request("unregister", record);
        EXPECT_EQ(run(leave), (Outcome{0, written + leave.completion()}));
        EXPECT_FALSE(present(xml));
        EXPECT_FALSE(present(list));
        // Nothing left to remove: a run after one that finished (or stopped halfway) succeeds.
        Request again = registration_request("unregister", record);
        EXPECT_EQ(run(again), (Outcome{0, written + again.completion()}));
    });
}

TEST(WriterExecutable, RefusesWithOneSupportCode) {
    vantoria_test::private_root::run([] {
        auto record = library_record();
        Request good = file_request("install", {{"/Library/Vendor/one.txt", "1"}});
        ASSERT_EQ(run(good).status, 0);
        make_folder("/tmp/request", 0700);
        ::symlink(request_path.c_str(), "/tmp/request/link.json");
        ::mkfifo("/tmp/request/pipe.json", 0600);
        write_file("/tmp/request/garbage.json", "{\"payload\":\"e30=\"}");

        struct Case {
            const char* name;
            std::vector<std::string> arguments;
            uid_t uid;
            const char* output;
        };
        const std::vector<Case> cases = {
            {"not root", {request_path}, 65534, "VT-D1-102-000-001"},
            {"no argument", {}, 0, "VT-D1-102-000-002"},
            {"two arguments", {request_path, request_path}, 0, "VT-D1-102-000-002"},
            {"missing file", {"/tmp/request/none.json"}, 0, "VT-D1-102-000-003"},
            {"symbolic link", {"/tmp/request/link.json"}, 0, "VT-D1-102-000-003"},
            {"folder", {"/tmp/request"}, 0, "VT-D1-102-000-008"},
            {"named pipe", {"/tmp/request/pipe.json"}, 0, "VT-D1-102-000-008"},
            {"not a request", {"/tmp/request/garbage.json"}, 0, "VT-D1-102-000-006"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(run_writer(c.arguments, c.uid), failed(c.output));
        }

        auto stale = record;
        stale.hfs = "Macintosh HD:Users:Shared:Elsewhere:";
        EXPECT_EQ(run(registration_request("register", stale)), failed("VT-D1-102-000-009"));
        EXPECT_FALSE(present("/Library/Application Support"));
        EXPECT_EQ(run(file_request("install", {{"/Library/Vendor/one.txt", "2"}})),
                  failed("VT-D1-101-001-014"));
        EXPECT_EQ(run(file_request("uninstall", {{"/Library/Vendor/one.txt", "2"}})),
                  failed("VT-D1-105-001-014"));
        make_folder("/Library/Application Support", 0777);
        EXPECT_EQ(run(registration_request("register", record)),
                  failed(written + "VT-D1-103-001-032"));
    });
}

TEST(WriterExecutable, RequestFileSizeLimit) {
    vantoria_test::private_root::run([] {
        make_folder("/tmp/request", 0700);
        for (off_t size : {off_t{50'331'648}, off_t{50'331'649}}) {
            SCOPED_TRACE(size);
            int fd = ::open(request_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
            EXPECT_EQ(run_writer({request_path}),
                      failed(size == 50'331'648 ? "VT-D1-102-000-006" : "VT-D1-102-000-008"));
        }
    });
}

// One request never needs much memory, whatever it holds: under an address space of 320 MiB
// the largest valid request is carried out, and requests just under the size limit made of
// small values (which once took 34 bytes per byte of text) or of large file contents are
// refused by the request check.
TEST(WriterExecutable, OneRequestFitsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space at start, so a writer "
                    "built with it cannot start inside the bound";
#endif
    constexpr size_t address_space = 320u << 20;
    constexpr size_t just_under = 50'331'647;
    auto small_values = [](size_t size) {
        std::string text = "[{}";
        while (text.size() + 4 <= size)
            text += ",{}";
        return text + "]";
    };
    std::string large(1'000'000, 'z');
    std::vector<std::pair<std::string, std::string>> largest, too_many;
    for (int i = 0; i < 4; ++i)
        largest.emplace_back("/Library/Vendor/large-" + std::to_string(i),
                             std::string(1 << 20, 'a' + i));
    for (int i = 0; i < 26; ++i)
        too_many.emplace_back("/Library/Vendor/many-" + std::to_string(i), large);
    vantoria_test::private_root::run([&] {
        make_folder("/tmp/request", 0700);
        struct Case {
            const char* name;
            std::string text;
            bool carried_out;
        } cases[] = {
            {"the largest valid request",
             vantoria_core::json::dump(
                 Json{{"payload", vantoria_core::encoding::base64_encode(
                                      file_request("install", largest).document.dump())}}),
             true},
            {"small values", small_values(just_under), false},
            {"a document of small values",
             "{\"payload\":\"" +
                 vantoria_core::encoding::base64_encode(small_values(just_under / 4 * 3 - 64)) +
                 "\"}",
             false},
            {"large contents",
             vantoria_core::json::dump(
                 Json{{"payload", vantoria_core::encoding::base64_encode(
                                      file_request("uninstall", too_many).document.dump())}}),
             false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_LT(c.text.size(), just_under + 1);
            write_file(request_path, c.text);
            Outcome outcome = run_writer({request_path}, 0, address_space);
            if (c.carried_out)
                EXPECT_EQ(outcome.status, 0) << outcome.output;
            else
                EXPECT_EQ(outcome, failed("VT-D1-102-000-006"));
        }
    });
}
