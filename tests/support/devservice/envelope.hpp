#pragma once
// The service's own check of a signed request (OpenSSL only, nothing of the client).
#include <set>
#include <string>

namespace vantoria_devservice {

struct SignedRequest {
    std::string user_agent;
    std::string content_type;
    std::string key;    // X-VT-Key
    std::string time;   // X-VT-Time
    std::string nonce;  // X-VT-Nonce
    std::string proof;  // X-VT-Proof
    std::string body;
};

// Empty when the request is signed correctly, inside the time window and with a fresh nonce
// (which is then remembered); else the reason.
std::string check_envelope(const SignedRequest& request, std::set<std::string>& nonces,
                           long long now_seconds);

// Standard Base64 with padding, or nothing.
bool decode_base64(const std::string& text, std::string& out);
std::string sha256_hex(const std::string& bytes);
// Lower-case hexadecimal text of a digest.
std::string hex_text(const unsigned char* bytes, unsigned int length);

}  // namespace vantoria_devservice
