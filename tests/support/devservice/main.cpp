// The development central service as a program:
//   vantoria_devservice --seed seed.json [--port 8443] [--state DIR]
//   vantoria_devservice --trust [--state DIR]
// DIR keeps what a client must trust across runs, made on first use: the test authority
// (DIR/ca.pem, the roots a client needs) and the manifest signing key. The first form serves on
// the port and the next one (object storage) until SIGINT or SIGTERM; --trust prints the two
// lines "ca_bundle=<path of ca.pem>" and "central_public_key=<Base64 of the PKCS#1 DER of the
// manifest key>" and ends.
// Libraries of the seed that are to be built (seed_libraries.hpp) are built into DIR/libraries
// on first use and kept. A port that is taken ends the service with "address in use" and the
// port.
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/devservice/seed_libraries.hpp"
#include "tests/support/devservice/service.hpp"

namespace {

using vantoria_devservice::KeyPtr;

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
    write_text(state + "/ca-key.pem", pki->authority().key_pem(), 0600);
    write_text(state + "/ca.pem", pki->ca_pem(), 0644);
    return pki;
}

std::string manifest_key(const std::string& state) {
    std::string path = state + "/manifest-key.pem", pem;
    if (read_text(path, pem)) return pem;
    KeyPtr key(EVP_RSA_gen(3072));
    if (!key) throw std::runtime_error("RSA key generation failed");
    pem = vantoria_devservice::private_key_pem(key.get());
    write_text(path, pem, 0600);
    return pem;
}

// Base64 of the DER of the key's PKCS#1 RSAPublicKey: the form the client builds in.
std::string public_key_base64(const std::string& pem) {
    KeyPtr key = vantoria_devservice::read_private_key_pem(pem);
    if (!key) throw std::runtime_error("the manifest key cannot be read");
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key.get(), &der);
    if (length <= 0) throw std::runtime_error("the manifest key cannot be encoded");
    std::string text(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), der, length);
    OPENSSL_free(der);
    text.resize(static_cast<size_t>(written));
    return text;
}

int serve(vantoria_devservice::Options options, const std::string& state) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::optional<vantoria_devservice::DevService> service;
    try {
        service.emplace(std::move(options));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vantoria_devservice: %s\n", failure.what());
        return 1;
    }
    std::printf("%s (CA: %s/ca.pem)\n", service->base_url().c_str(), state.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string seed_path, state = "devservice-state";
    int port = 8443;
    bool trust = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--trust"))
            trust = true;
        else if (i + 1 == argc)
            break;
        else if (!std::strcmp(argv[i], "--seed"))
            seed_path = argv[++i];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--state"))
            state = argv[++i];
    }
    if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot make %s: %s\n", state.c_str(), std::strerror(errno));
        return 1;
    }
    vantoria_devservice::Options options;
    options.pki = authority(state);
    options.manifest_key_pem = manifest_key(state);
    if (trust) {
        std::printf("ca_bundle=%s/ca.pem\ncentral_public_key=%s\n", state.c_str(),
                    public_key_base64(options.manifest_key_pem).c_str());
        return 0;
    }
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
        vantoria_devservice::build_seed_libraries(options.seed, state);
    }
    options.port = static_cast<uint16_t>(port);
    return serve(std::move(options), state);
}
