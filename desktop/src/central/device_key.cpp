/*
 * Creates the RSA device key, converts it to and from DER and signs with it, all through OpenSSL.
 * What private_key_der writes, read_private_key takes back. OpenSSL's failures are turned into
 * Result errors from its error queue, and its handles sit in unique_ptrs, so an early return
 * releases them.
 */
#include "desktop/src/central/device_key.hpp"

#include "core/src/result/page_text.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;

// The reason OpenSSL gives for its last failure, or `fallback` when it gives none.
std::unexpected<vantoria_core::Error> openssl_failure(const char* fallback) {
    // Takes the oldest queued error, then drops the rest, so that a later failure does not report
    // leftovers of this one.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fail(fallback);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return fail(text);
}

struct Pkcs8Free {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// i2d-style encoders into a byte string.
template <class T, class Encode>
Result<std::string> encode_der(T* object, Encode encode, const char* what) {
    // A null `out` makes the encoder allocate the buffer itself, which is why it is copied and
    // then released with OPENSSL_free. The encoder returns the length, and zero or less means
    // failure.
    unsigned char* out = nullptr;
    int length = encode(object, &out);
    if (length <= 0) return openssl_failure(what);
    std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return der;
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

Result<PrivateKey> generate_device_key() {
    PrivateKey key(EVP_RSA_gen(2048));
    if (!key) return openssl_failure("RSA key generation failed"_tr);
    return key;
}

Result<std::string> private_key_der(EVP_PKEY* key) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(EVP_PKEY2PKCS8(key));
    if (!info) return openssl_failure("PKCS#8 encoding failed"_tr);
    return encode_der(info.get(), i2d_PKCS8_PRIV_KEY_INFO, "PKCS#8 encoding failed"_tr);
}

Result<PrivateKey> read_private_key(std::string_view der) {
    auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info) return openssl_failure("invalid PKCS#8 private key"_tr);
    // The decoder moves `cursor` just past the structure it read. If that took 1,200 of 1,210
    // bytes, the cursor stops ten short of the end and the input is refused.
    if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size())
        return fail("trailing data after the PKCS#8 private key");
    PrivateKey key(EVP_PKCS82PKEY(info.get()));
    if (!key) return openssl_failure("invalid PKCS#8 private key"_tr);
    // PKCS#8 can carry other algorithms, such as elliptic curve keys. They are refused here,
    // because `sign` sets RSA padding and would otherwise fail only at the first signature.
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return fail("the PKCS#8 private key is not an RSA key");
    return key;
}

Result<std::string> public_key_der(EVP_PKEY* key) {
    return encode_der(key, i2d_PUBKEY, "public key encoding failed"_tr);
}

Result<std::string> sign(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // Set by EVP_DigestSignInit and owned by the digest context, so it must not be freed here.
    EVP_PKEY_CTX* parameters = nullptr;
    if (!context ||
        EVP_DigestSignInit(context.get(), &parameters, EVP_sha256(), nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(parameters, RSA_PKCS1_PADDING) != 1)
        return openssl_failure("signing failed"_tr);
    size_t length = 0;
    auto* data = reinterpret_cast<const unsigned char*>(message.data());
    // With no output buffer this call only reports the largest signature size, 256 bytes for a
    // 2048-bit key.
    if (EVP_DigestSign(context.get(), nullptr, &length, data, message.size()) != 1)
        return openssl_failure("signing failed"_tr);
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       data, message.size()) != 1)
        return openssl_failure("signing failed"_tr);
    // The second call stores the length really written, which may be below that maximum.
    signature.resize(length);
    return signature;
}

}  // namespace vantoria_desktop::central
