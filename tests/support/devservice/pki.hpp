#pragma once
// A certification authority made at test time and the server certificates it issues.
#include <openssl/types.h>

#include <memory>
#include <string>

namespace vantoria_devservice {

struct X509Free {
    void operator()(X509* certificate) const;
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using CertificatePtr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct Credentials {
    CertificatePtr certificate;
    KeyPtr key;
    std::string certificate_pem() const;
    std::string key_pem() const;
};

// PKCS#8 PEM of a private key, and a private key read from PEM (null when unreadable).
std::string private_key_pem(EVP_PKEY* key);
KeyPtr read_private_key_pem(const std::string& pem);

class TestPki {
  public:
    // A fresh authority.
    TestPki();
    // An authority loaded from PEM texts.
    TestPki(const std::string& certificate_pem, const std::string& key_pem);

    const Credentials& authority() const { return authority_; }
    std::string ca_pem() const { return authority_.certificate_pem(); }
    // A server certificate for `host`: an IP address or a DNS name.
    Credentials issue(const std::string& host) const;

  private:
    Credentials authority_;
};

}  // namespace vantoria_devservice
