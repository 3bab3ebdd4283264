/*
 * Makes the certificates the service presents and the authority a client trusts for them. TestPki
 * either creates a self-signed authority or reads a stored one from PEM, and issue then signs a
 * fresh key and certificate for one host with it. Both kinds start in make_certificate, get their
 * issuer and extensions next, and are signed last. The PEM functions for private keys also serve
 * the manifest key kept by the main program.
 */
#include "tests/support/devservice/pki.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace vantoria_devservice {
namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

KeyPtr make_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Some values are worked out from these certificates: "hash" from the subject's public key,
    // "keyid" from the issuer's key identifier. For the authority, both are the same certificate.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("certificate extension failed");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// Returns a certificate without issuer, extensions or signature; the caller must add them in that
// order.
CertificatePtr make_certificate(EVP_PKEY* key, const std::string& common_name) {
    static std::atomic<long> serial{1};
    CertificatePtr certificate(X509_new());
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    // The shared counter keeps serials distinct within a second: at time 1700000000 with the
    // counter at 1, the serial is 1700000000001.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()),
                     static_cast<long>(time(nullptr)) * 1000 + serial++);
    // Starting an hour in the past tolerates a clock that runs somewhat behind; the end is 365
    // days ahead.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 60L * 60 * 24 * 365);
    X509_set_pubkey(certificate.get(), key);
    // This name belongs to the certificate and is edited in place, so it is not freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                               0);
    return certificate;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // The BIO owns the buffer, so the text is copied out before the BIO goes away.
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace

void X509Free::operator()(X509* certificate) const {
    X509_free(certificate);
}
void PkeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

std::string Credentials::certificate_pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate.get());
    return bio_text(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // With no cipher given, the key is written unencrypted.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio.get());
}

// Gives a null pointer when the text is not a readable private key, so callers have to check.
KeyPtr read_private_key_pem(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string Credentials::key_pem() const {
    return private_key_pem(key.get());
}

TestPki::TestPki() {
    authority_.key = make_key();
    authority_.certificate = make_certificate(authority_.key.get(), "Vantoria Test CA");
    X509* ca = authority_.certificate.get();
    // Issuer and subject are the same name, as a self-signed root needs.
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed by issue, whose "keyid" extension copies this identifier from the authority.
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    // The signature covers the issuer and extensions, so nothing may be changed after this.
    if (X509_sign(ca, authority_.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("CA signing failed");
}

TestPki::TestPki(const std::string& certificate_pem, const std::string& key_pem) {
    std::unique_ptr<BIO, BioFree> cert_bio(
        BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())));
    authority_.certificate.reset(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
    authority_.key = read_private_key_pem(key_pem);
    if (!authority_.certificate || !authority_.key)
        throw std::runtime_error("cannot read the authority's PEM files");
}

Credentials TestPki::issue(const std::string& host) const {
    Credentials server;
    server.key = make_key();
    server.certificate = make_certificate(server.key.get(), host);
    X509* certificate = server.certificate.get();
    X509* ca = authority_.certificate.get();
    X509_set_issuer_name(certificate, X509_get_subject_name(ca));
    // Sixteen bytes hold either kind of address. The parsed value is not used, only whether
    // parsing succeeded.
    unsigned char address[16];
    bool is_ip = inet_pton(AF_INET, host.c_str(), address) == 1 ||
                 inet_pton(AF_INET6, host.c_str(), address) == 1;
    std::string alt = (is_ip ? "IP:" : "DNS:") + host;
    add_extension(certificate, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(certificate, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(certificate, ca, NID_ext_key_usage, "serverAuth");
    add_extension(certificate, ca, NID_subject_alt_name, alt.c_str());
    add_extension(certificate, ca, NID_authority_key_identifier, "keyid");
    if (X509_sign(certificate, authority_.key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("certificate signing failed");
    return server;
}

}  // namespace vantoria_devservice
