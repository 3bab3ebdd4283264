#pragma once
// The installation's RSA device key: generation, its DER encodings and request signatures.
#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;

struct KeyFree {
    void operator()(EVP_PKEY* key) const;
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// A fresh 2048-bit key with public exponent 65537 from the system's secure random source.
Result<PrivateKey> generate_device_key();
// PKCS#8 PrivateKeyInfo DER.
Result<std::string> private_key_der(EVP_PKEY* key);
// Reads PKCS#8 PrivateKeyInfo DER holding an RSA key.
Result<PrivateKey> read_private_key(std::string_view der);
// SubjectPublicKeyInfo DER of the public half.
Result<std::string> public_key_der(EVP_PKEY* key);
// RSASSA-PKCS1-v1_5 with SHA-256 over `message`.
Result<std::string> sign(EVP_PKEY* key, std::string_view message);

}  // namespace vantoria_desktop::central
