// The development central service as a program:
//   vantoria_devservice --seed seed.json [--port 8443] [--state DIR]
// The test authority lives in DIR (made on first start; DIR/ca.pem is what a client must trust).
// Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/devservice/service.hpp"

namespace {

bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

void write_text(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

std::shared_ptr<const vantoria_devservice::TestPki> authority(const std::string& state) {
    std::string certificate, key;
    if (read_text(state + "/ca.pem", certificate) && read_text(state + "/ca-key.pem", key))
        return std::make_shared<vantoria_devservice::TestPki>(certificate, key);
    auto pki = std::make_shared<vantoria_devservice::TestPki>();
    ::mkdir(state.c_str(), 0700);
    write_text(state + "/ca-key.pem", pki->authority().key_pem(), 0600);
    write_text(state + "/ca.pem", pki->ca_pem(), 0644);
    return pki;
}

}  // namespace

int main(int argc, char** argv) {
    std::string seed_path, state = "devservice-state";
    int port = 8443;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seed"))
            seed_path = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--state"))
            state = argv[i + 1];
    }
    vantoria_devservice::Options options;
    if (!seed_path.empty()) {
        std::string text;
        if (!read_text(seed_path, text)) {
            std::fprintf(stderr, "cannot read %s\n", seed_path.c_str());
            return 1;
        }
        options.seed = nlohmann::json::parse(text, nullptr, false);
        if (options.seed.is_discarded()) {
            std::fprintf(stderr, "%s is not JSON\n", seed_path.c_str());
            return 1;
        }
    }
    options.port = static_cast<uint16_t>(port);
    options.pki = authority(state);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    vantoria_devservice::DevService service(std::move(options));
    std::printf("%s (CA: %s/ca.pem)\n", service.base_url().c_str(), state.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
