/*
 * Wraps OpenSSL's EVP digests and zlib's CRC-32 as functions on byte strings. Data in memory goes
 * through one_shot; Sha256 keeps an EVP context for data that comes in pieces, fed to update in
 * order and closed by finish. A failing OpenSSL call becomes a std::runtime_error.
 */
#include "core/src/digest/digest.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <stdexcept>

namespace vantoria_core::digest {
namespace {

std::string one_shot(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace

std::string sha256(std::string_view bytes) {
    return one_shot(EVP_sha256(), bytes);
}
std::string md5(std::string_view bytes) {
    return one_shot(EVP_md5(), bytes);
}

// Passing the result for one part as `previous` with the next part gives the CRC of both joined.
uint32_t crc32(std::string_view bytes, uint32_t previous) {
    uLong crc = previous;
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    size_t left = bytes.size();
    while (left > 0) {
        // zlib takes the length as a uInt, which a size_t may exceed, so the data goes in pieces
        // of at most 1 GiB.
        uInt piece = left > 0x40000000 ? 0x40000000 : static_cast<uInt>(left);
        crc = ::crc32(crc, data, piece);
        data += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(crc);
}

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("digest failed");
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    if (EVP_DigestUpdate(state_->ctx, data, size) != 1) throw std::runtime_error("digest failed");
}

void Sha256::update(std::string_view bytes) {
    update(bytes.data(), bytes.size());
}

std::string Sha256::finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Starting again at once lets the next update begin a new message.
    if (EVP_DigestFinal_ex(state_->ctx, out, &size) != 1 ||
        EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), size);
}

}  // namespace vantoria_core::digest
