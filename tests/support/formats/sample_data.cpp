/*
 * Builds test inputs of an exact length. Each seeded function starts its own Random from the seed,
 * so calls share no state and don't affect one another. The generators append whole units (8-byte
 * words, text words or zone structures) until the target is reached, then cut back to size, so the
 * last unit may be broken off anywhere.
 */
#include "tests/support/formats/sample_data.hpp"

#include "tests/support/formats/file_name_table.hpp"

namespace vantoria_test::formats {
namespace {

// splitmix64: small, fast and good enough for test data.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives a value from 0 to n - 1; n must not be zero, since the remainder would be undefined.
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

const char* const words[] = {"the",    "sample",  "kick",  "snare", "velocity", "layer",
                             "round",  "robin",   "tight", "room",  "close",    "mic",
                             "legato", "sustain", "of",    "and",   "release",  "group"};

}  // namespace

std::string random_bytes(size_t size, uint64_t seed) {
    Random random{seed};
    std::string out;
    // The loop overshoots by at most 7 bytes, so this slack prevents a reallocation: size 10 takes
    // two words, 16 bytes, and is cut to 10.
    out.reserve(size + 8);
    while (out.size() < size) {
        const uint64_t word = random.next();
        // Low byte first by shifting, so the bytes don't depend on the host's byte order.
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>(word >> (8 * i)));
    }
    out.resize(size);
    return out;
}

std::string zeros(size_t size) {
    return std::string(size, '\0');
}

std::string text_bytes(size_t size, uint64_t seed) {
    Random random{seed};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[random.below(std::size(words))];
        out += random.below(12) == 0 ? ". " : " ";
    }
    out.resize(size);
    return out;
}

std::string instrument_like(size_t size, uint64_t seed) {
    Random random{seed};
    std::string out;
    out.reserve(size + 512);
    uint32_t zone = 0;
    while (out.size() < size) {
        // A zone-like structure: a header, fixed fields with small values, padding.
        put16(out, 0x34);
        put32(out, 154);
        for (int field = 0; field < 12; ++field)
            put32(out, static_cast<uint32_t>(random.below(128)));
        put32(out, zone);
        // 16 to 39 zero bytes, so zones differ in length and don't repeat at a fixed stride.
        out += std::string(16 + random.below(24), '\0');
        // A sample name in UTF-16 with a folder prefix shared by many zones.
        std::string name = "Samples/" + std::string(words[random.below(4)]) + "/" +
                           words[random.below(std::size(words))] + "_" + std::to_string(zone % 37) +
                           "_v" + std::to_string(random.below(8)) + ".ncw";
        // The folder is one of the first four words and the number wraps at 37, so zone 40 can
        // give "Samples/kick/tight_3_v5.ncw".
        out += counted_text(name);
        // Floating-point-like parameters.
        for (int param = 0; param < 4; ++param)
            put32(out, static_cast<uint32_t>(random.next()));
        ++zone;
    }
    out.resize(size);
    return out;
}

}  // namespace vantoria_test::formats
