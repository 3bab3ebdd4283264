// A download in a process of its own, for the tests that kill it part-way:
//   vt_download_child <request.json>
// The request names the service (base_url, storage_prefix, server_key in Base64, ca_pem), the
// data folder, the target, the product, installation and folder, and the keychain items to
// start with ([service, account, secret], so that no device key is made). Every progress record
// writes one byte to standard output; the exit status is 0 once the download is complete. With
// "report_peak" true, the peak resident set of this program (VmHWM, in KiB) is written to
// standard error at the end as "peak_kib <n>": unlike the maxrss of getrusage, it does not
// start from the resident set of the process that spawned this one. With "exchange" (a request
// body) the child sends only that signed exchange, and with "manifest_only" true it reads only the
// signed manifest, for the benchmarks that measure what one reply costs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/src/encoding/base64.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"
#include "tests/support/devservice/client_settings.hpp"

namespace {

using vantoria_core::json::Json;

vantoria_core::Result<std::string> run(const Json& request) {
    vantoria_devservice::Endpoints service{
        request["base_url"], request["storage_prefix"],
        vantoria_core::encoding::base64_decode(request["server_key"].get<std::string>())
            .value_or(""),
        request["ca_pem"]};
    auto keychain = std::make_shared<vantoria_desktop::platform::keychain::MemoryKeychain>();
    for (const Json& item : request["keychain"])
        keychain->set({item[0], item[1]}, item[2]);
    auto client = TRY(vantoria_desktop::central::Client::open(
        request["data"], vantoria_devservice::client_settings(service, keychain)));
    if (request.contains("exchange")) {
        TRY(client.exchange(request["exchange"], true));
        return std::string();
    }
    if (request.value("manifest_only", false)) {
        TRY(client.signed_manifest(request["product"], request["installation"]));
        return std::string();
    }
    vantoria_core::pipeline::Control control;
    return client.download_selected({.product = request["product"],
                                     .installation = request["installation"],
                                     .folder = request["folder"],
                                     .target = request["target"]},
                                    control, [](vantoria_core::pipeline::Progress) {
                                        ssize_t written = ::write(STDOUT_FILENO, ".", 1);
                                        (void)written;
                                    });
}

}  // namespace

void report_peak() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::fprintf(stderr, "peak_kib %ld\n", std::strtol(line + 6, nullptr, 10));
    std::fclose(status);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) return 2;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fclose(file);
    auto request = vantoria_core::json::parse(text);
    if (!request) return 2;
    auto result = run(*request);
    if (request->value("report_peak", false)) report_peak();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().text().c_str());
        return 1;
    }
    return 0;
}
