/*
 * Decides whether a signed request is acceptable and holds the Base64, hex and SHA-256 helpers
 * that the catalogue code also uses. check_envelope tests the headers, time, nonce and body in
 * turn and the RSA signature last, returning the reason for the first failure. The public key
 * arrives with the request, so a pass shows that the sender holds its private half, not whose key
 * it is. The nonce set belongs to the caller and grows only when a request passes.
 */
#include "tests/support/devservice/envelope.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include <nlohmann/json.hpp>

namespace vantoria_devservice {
namespace {

// Seconds allowed on either side, ends included: at 1000, times from 700 to 1300 pass.
constexpr long long time_window = 300;

bool all_of(const std::string& text, const char* alphabet) {
    return !text.empty() && text.find_first_not_of(alphabet) == std::string::npos;
}

bool verify_rsa_sha256(const std::string& spki, const std::string& message,
                       const std::string& signature) {
    // d2i_PUBKEY moves the pointer it is given, hence a separate cursor.
    auto* cursor = reinterpret_cast<const unsigned char*>(spki.data());
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return false;
    // A mismatch gives 0 and some errors a negative value, so only 1 counts as verified.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace

bool decode_base64(const std::string& text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    out.assign(text.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    // On failure out may already have been overwritten, so a caller must not use it; data_bytes
    // clears it.
    if (length < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes. "TQ==" decodes to length 3, and taking off 2
    // leaves the single byte "M".
    size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(static_cast<size_t>(length) - padding);
    return true;
}

std::string hex_text(const unsigned char* bytes, unsigned int length) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return hex_text(digest, length);
}

std::string check_envelope(const SignedRequest& request, std::set<std::string>& nonces,
                           long long now_seconds) {
    if (request.user_agent != "Vantoria/0.9") return "user agent";
    if (request.content_type != "application/json") return "content type";
    std::string key, proof;
    if (!decode_base64(request.key, key)) return "key encoding";
    if (!decode_base64(request.proof, proof)) return "proof encoding";
    // Twelve digits at most keep stoll within range, and refusing leading zeros leaves one
    // spelling for each time. A lone "0" passes here.
    if (!all_of(request.time, "0123456789") || request.time.size() > 12 ||
        (request.time.size() > 1 && request.time[0] == '0'))
        return "time format";
    long long time = std::stoll(request.time);
    if (time < now_seconds - time_window || time > now_seconds + time_window) return "time window";
    if (request.nonce.size() != 64 || !all_of(request.nonce, "0123456789abcdef"))
        return "nonce format";
    if (nonces.contains(request.nonce)) return "nonce reused";
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return "body not a JSON object";
    // The body must equal the library's own compact output with sorted keys: {"a":2,"b":1} passes,
    // while the same members in the other order or with spaces do not.
    if (body.dump() != request.body) return "body not canonical";
    if (!body.contains("machine") || !body["machine"].is_string()) return "machine missing";
    // The client must sign this same text byte for byte. The body enters through its digest, so
    // changing it breaks the signature.
    std::string signing =
        "POST\n/client\n" + request.time + "\n" + request.nonce + "\n" + sha256_hex(request.body);
    if (!verify_rsa_sha256(key, signing, proof)) return "signature";
    // Remembered only after every check, so a refused request does not use up its nonce.
    nonces.insert(request.nonce);
    return {};
}

}  // namespace vantoria_devservice
