#pragma once
// SHA-256 and MD5 (OpenSSL) and CRC-32 (zlib, IEEE). Digests are raw bytes; hex() them to show.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantoria_core::digest {

std::string sha256(std::string_view bytes);
std::string md5(std::string_view bytes);
uint32_t crc32(std::string_view bytes, uint32_t previous = 0);

// Incremental SHA-256.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    void update(const void* data, size_t size);
    std::string finish();  // 32 bytes; the object is reset afterwards

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantoria_core::digest
