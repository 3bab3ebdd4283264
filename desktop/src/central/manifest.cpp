// The signed download manifest: the service's RSA signature over the decoded payload, checked
// with the service key built into the program, and the product and installation it names.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "core/src/encoding/base64.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/central/manifest.hpp"

namespace vantoria_desktop::central {
namespace {

using vantoria_core::fail;

constexpr const char* base64_message = "Base64 inválido";
constexpr const char* mismatch_message = "Manifesto não corresponde a esta instalação.";

// A DER length: one byte below 128, otherwise 0x80 plus the count of length bytes, then those
// bytes with the highest first. For 270 (0x010E) the loop puts 0x0E, then 0x01 before it, and the
// result is 82 01 0E.
std::string der_length(size_t length) {
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    std::string digits;
    for (; length > 0; length >>= 8)
        digits.insert(digits.begin(), static_cast<char>(length & 0xff));
    return std::string(1, static_cast<char>(0x80 | digits.size())) + digits;
}

// A SubjectPublicKeyInfo (rsaEncryption, NULL parameters) around a PKCS#1 RSAPublicKey.
std::string rsa_spki(const std::string& pkcs1) {
    // The explicit 15 keeps the final zero byte, which a plain C string would lose.
    static const std::string algorithm(
        "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);
    // The zero byte ahead of the key is the bit string's count of unused bits; it belongs to the
    // content, hence the + 1 in the length. A 270-byte key gives a length of 271, written 82 01
    // 0F.
    std::string bits = "\x03" + der_length(pkcs1.size() + 1) + std::string(1, '\0') + pkcs1;
    std::string body = algorithm + bits;
    return "\x30" + der_length(body.size()) + body;
}

// Two kinds of no: an error means the key could not be used, while a false value means the
// signature does not match the payload. Callers have to look at both.
Result<bool> verify(const std::string& server_key, const std::string& payload,
                    const std::string& signature) {
    std::string spki = rsa_spki(server_key);
    // d2i_PUBKEY moves the pointer it is given, so it gets a cursor of its own and spki stays
    // alive around it.
    auto* cursor = reinterpret_cast<const unsigned char*>(spki.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())), EVP_PKEY_free);
    if (!key) return fail("invalid service public key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return fail("invalid service public key");
    // Only 1 is a match; 0 and negative results both count as false.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size()) == 1;
}

// An absent member and one that is not a string both give the caller's message; text that does not
// decode gives the Base64 one.
Result<std::string> decoded_member(const Json& reply, const char* name, const char* missing) {
    if (!reply.is_object() || !reply.contains(name) || !reply[name].is_string())
        return fail(missing);
    auto bytes = vantoria_core::encoding::base64_decode(reply[name].get_ref<const std::string&>());
    if (!bytes) return fail(base64_message);
    return std::move(*bytes);
}

}  // namespace

std::string Client::cache_root() const {
    return vantoria_core::paths::join(data_dir_, "download-cache");
}

Result<Json> read_manifest(std::string_view payload, uint32_t product,
                           const std::string& installation) {
    Json document = TRY(parse_outside(payload, max_manifest_values));
    const Json* id =
        document.is_object() && document.contains("product") ? &document["product"] : nullptr;
    const Json* name = document.is_object() && document.contains("installation")
                           ? &document["installation"]
                           : nullptr;
    // The number is compared at 64 bits, before any narrowing: 4294967297 does not pass for
    // product 1. A negative or fractional number, or one written as text, is refused as well.
    if (!id || !is_unsigned_integer(*id) || id->get<uint64_t>() != product || !name ||
        !name->is_string() || name->get_ref<const std::string&>() != installation)
        return fail(mismatch_message);
    return document;
}

// The signature covers the decoded bytes, so both members are decoded first. The payload is parsed
// only after it has verified, and read_manifest then ties it to the product and installation asked
// for, since a valid signature alone could belong to another one.
Result<Json> Client::signed_manifest(uint32_t product, const std::string& installation) {
    Exchanged reply = TRY(exchange({{"op", "manifest"},
                                    {"product", product},
                                    {"installation", installation},
                                    {"renew", nullptr}},
                                   true));
    std::string payload = TRY(decoded_member(reply.document, "payload", "Manifesto ausente"_tr));
    std::string signature =
        TRY(decoded_member(reply.document, "signature", "Assinatura ausente"_tr));
    reply = {};  // the envelope's Base64 text is as large as the document: let it go first
    if (!TRY(verify(server_key_, payload, signature)))
        return fail("Assinatura do manifesto inválida");
    return read_manifest(payload, product, installation);
}

}  // namespace vantoria_desktop::central
