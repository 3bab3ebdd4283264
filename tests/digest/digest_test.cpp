/*
 * Checks the digests against well-known test vectors, and that data fed in pieces hashes like the
 * same data given at once.
 */
#include <gtest/gtest.h>

#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"

using namespace vantoria_core;

TEST(Digest, KnownVectors) {
    EXPECT_EQ(encoding::hex(digest::sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(encoding::hex(digest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(encoding::hex(digest::md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digest::crc32("123456789"), 0xCBF43926u);
    // Passing the earlier checksum as the second argument continues it, so "1234" then "56789"
    // equals the whole string.
    EXPECT_EQ(digest::crc32("56789", digest::crc32("1234")), 0xCBF43926u);
}

TEST(Digest, IncrementalEqualsOneShot) {
    std::string data(100000, 'x');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 31 + 7);
    digest::Sha256 hasher;
    // 4093 is 63 * 64 + 61, so pieces end inside SHA-256's 64-byte blocks and the hasher must
    // carry the rest over. substr() shortens the last piece.
    for (size_t i = 0; i < data.size(); i += 4093)
        hasher.update(std::string_view(data).substr(i, 4093));
    EXPECT_EQ(hasher.finish(), digest::sha256(data));
    hasher.update("abc");  // reusable after finish
    EXPECT_EQ(hasher.finish(), digest::sha256("abc"));
}
