#include "core/src/fastlz/fastlz.hpp"

#include "core/src/result/page_text.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

// The stream is a sequence of instructions. Its first byte carries the level in its top three
// bits (0: level 1, 1: level 2) and, in its low five bits, the first instruction, which is
// always a literal run. Every later instruction starts with a control byte C:
//
//   C < 32    literal run: the next C + 1 bytes are copied to the output.
//   C >= 32   match: copy `length` bytes that start `distance` bytes back in the output.
//             L = C >> 5 (1..7) and H = C & 31. For L < 7 the length is L + 2. For L = 7 the
//             length is 9 plus an extension: at level 1 one byte; at level 2 a run of bytes
//             summed up to and including the first that is not 255. Then comes the distance
//             byte D, and the distance is (H << 8 | D) + 1.
//             Level 2 only: H = 31 and D = 255 announce the far form, in which two more bytes
//             hold a big-endian value F and the distance is F + 8192.
//
// A match may overlap the bytes it produces (distance below length); it copies forward, so
// a distance of 1 repeats one byte.

namespace vantoria_core::fastlz {
namespace {

// Writable bytes kept behind the output's end so that short copies may run in whole words.
constexpr size_t slack = 64;

constexpr int hash_bits = 13;
constexpr size_t hash_slots = size_t{1} << hash_bits;
constexpr unsigned skip_trigger = 6;
constexpr size_t max_literal_run = 32;
constexpr size_t max_near_distance = 8191;
constexpr size_t max_far_distance = 73724;
// No match starts in the last `tail_literals` bytes, and none reaches into the last
// `match_margin` bytes: like the reference compressor, every stream ends with a literal run.
// Decoders built like the reference one refuse a stream whose last instruction is a far match.
constexpr size_t tail_literals = 12;
constexpr size_t match_margin = 4;

inline uint32_t load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

// Room for the whole declared size (bounded by `max_decoded_size`) plus `slack`, left
// unwritten: one allocation whose pages are touched only as the output reaches them, so a
// damaged stream with a large declared size costs address space, not memory, and a large
// subtree is not copied again and again as it would be by growing the buffer.
uint8_t* make_room(std::string& buffer, uint64_t declared) {
    buffer.resize_and_overwrite(declared + slack, [](char*, size_t n) { return n; });
    return reinterpret_cast<uint8_t*>(buffer.data());
}

// Copies `length` bytes from `distance` bytes back; dst has at least `slack` spare bytes, so
// every step may write a whole word past the end of the match.
inline void copy_match(uint8_t* dst, uint64_t distance, uint64_t length) {
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Each 16-byte step reads only bytes written before it, since distance >= 16.
        for (uint64_t done = 0; done < length; done += 16)
            std::memcpy(dst + done, src + done, 16);
    } else if (distance >= 8) {
        for (uint64_t done = 0; done < length; done += 8)
            std::memcpy(dst + done, src + done, 8);
    } else if (distance == 1) {
        const uint64_t pattern = 0x0101010101010101ull * *src;
        for (uint64_t done = 0; done < length; done += 8)
            std::memcpy(dst + done, &pattern, 8);
    } else {
        for (uint64_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

// 32 bytes through one vector value: a single register where the target has 32-byte ones.
using Block32 = char __attribute__((vector_size(32)));
[[gnu::always_inline]] inline void copy32(uint8_t* dst, const uint8_t* src) {
    Block32 block;
    std::memcpy(&block, src, 32);
    std::memcpy(dst, &block, 32);
}

#if defined(__x86_64__) && defined(__linux__)
// Built twice, and the processor's own picked at the first call: with 32-byte registers each run
// is one load and one store.
#define VT_FULL_RUNS_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define VT_FULL_RUNS_CLONES
#endif

// Copies full literal runs (32 bytes, then the next control byte) from `ip`, the first literal
// of a run whose control byte was 31, to `dst`: up to `most` runs, and after the first only while
// the control byte before each says a full run. The place of the next control byte is known
// before this one is read, so the copies do not wait on the loads. Returns the runs copied.
VT_FULL_RUNS_CLONES uint64_t copy_full_runs(uint8_t* dst, const uint8_t* ip, uint64_t most) {
    uint64_t runs = 0;
    // Eight runs a step while the seven control bytes between them say full runs too.
    while (most - runs >= 8) {
        unsigned other = 0;
#pragma GCC unroll 8
        for (int k = 1; k < 8; ++k)
            other |= ip[33 * k - 1] ^ 31u;
        if (other != 0) break;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            copy32(dst + 32 * k, ip + 33 * k);
        runs += 8;
        dst += 256;
        ip += 264;
        if (ip[-1] != 31) return runs;
    }
    while (runs < most) {
        copy32(dst, ip);
        runs += 1;
        dst += 32;
        ip += 33;
        if (ip[-1] != 31) break;
    }
    return runs;
}

enum class Failure {
    none,
    literal_truncated,
    output_limit,
    extension_truncated,
    distance_truncated,
    far_distance_truncated,
    invalid_reference,
    size_mismatch,
};

std::string message(Failure failure) {
    switch (failure) {
        case Failure::literal_truncated:
            return "FastLZ literal truncated"_tr;
        case Failure::output_limit:
            return "FastLZ output limit"_tr;
        case Failure::extension_truncated:
            return "FastLZ extension truncated"_tr;
        case Failure::distance_truncated:
            return "FastLZ distance truncated"_tr;
        case Failure::far_distance_truncated:
            return "Far distance truncated"_tr;
        case Failure::invalid_reference:
            return "FastLZ invalid reference"_tr;
        case Failure::size_mismatch:
            return "FastLZ decoded size mismatch"_tr;
        case Failure::none:
            break;
    }
    return {};
}

// One pass over the instructions; the first check that fails ends it.
//
// This decoder is the one reader of outside input that walks raw pointers instead of the bounded
// cursor of core/src/binary: it runs once per instruction of streams of up to hundreds of MiB,
// where a cursor's per-byte checks cost a large share of the speed. Its bounds are kept by hand:
// every read of the input is checked against `end` before it is made, every write against the
// declared size (short copies may run on into the slack behind it), and a match's distance
// against the bytes already produced.
template <bool level2>
Failure run(const uint8_t* ip, const uint8_t* const end, const uint64_t declared,
            std::string& out) {
    uint8_t* const base = make_room(out, declared);
    uint64_t size = 0;
    unsigned control = *ip++ & 31;
    for (;;) {
        if (control < 32) {
            // Data that does not compress is a row of full literal runs (control byte 31 and 32
            // bytes), copied in one call with its bounds checked once: each run of the row has
            // its 32 bytes and the next control byte in the stream, and room in the output.
            if (control == 31) {
                const uint64_t most =
                    std::min(static_cast<uint64_t>(end - ip) / 33, (declared - size) / 32);
                if (most > 0) {
                    const uint64_t runs = copy_full_runs(base + size, ip, most);
                    ip += runs * 33;
                    size += runs * 32;
                    control = ip[-1];
                    continue;
                }
            }
            const uint64_t count = control + 1;
            if (static_cast<uint64_t>(end - ip) < count) return Failure::literal_truncated;
            if (declared - size < count) return Failure::output_limit;
            // A run is at most 32 bytes; copying 32 is cheaper than copying exactly, when the
            // stream holds them (the output always has the slack). The two copies stay apart:
            // one copy of a size chosen at run time is compiled as a loop for any length.
            if (end - ip >= 32)
                std::memcpy(base + size, ip, 32);
            else
                std::memcpy(base + size, ip, count);
            ip += count;
            size += count;
        } else {
            const unsigned code = control >> 5;
            uint64_t length = code + 2;
            if (code == 7) {
                uint8_t extension;
                do {
                    if (ip == end) return Failure::extension_truncated;
                    extension = *ip++;
                    length += extension;
                } while (level2 && extension == 255);
            }
            if (ip == end) return Failure::distance_truncated;
            const uint8_t low = *ip++;
            const unsigned high = control & 31;
            uint64_t distance = ((uint64_t{high} << 8) | low) + 1;
            if (level2 && high == 31 && low == 255) {
                if (end - ip < 2) return Failure::far_distance_truncated;
                distance = ((uint64_t{ip[0]} << 8) | ip[1]) + 8192;
                ip += 2;
            }
            if (declared - size < length) return Failure::output_limit;
            if (distance > size) return Failure::invalid_reference;
            copy_match(base + size, distance, length);
            size += length;
        }
        if (ip == end) break;
        control = *ip++;
    }
    if (size != declared) return Failure::size_mismatch;
    out.resize(size);
    return Failure::none;
}

// --- encoding -------------------------------------------------------------------------------

// The slot of the five bytes at p, read as one word (a multiplicative hash: its top bits mix
// every bit of them). Five bytes tell more places apart than four in the same slots, so fewer
// candidates fail their check.
inline uint32_t slot_of(const uint8_t* p) {
    return static_cast<uint32_t>(((load64(p) << 24) * 889523592379ull) >> (64 - hash_bits));
}

// Number of equal bytes at a and b, reading no further than `end` from b.
size_t common_length(const uint8_t* a, const uint8_t* b, const uint8_t* end) {
    const uint8_t* start = b;
    while (end - b >= 8) {
        const uint64_t diff = load64(a) ^ load64(b);
        if (diff != 0) return static_cast<size_t>(b - start) + (__builtin_ctzll(diff) >> 3);
        a += 8;
        b += 8;
    }
    while (b < end && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<size_t>(b - start);
}

// Literal runs of at most 32 bytes each. `end` is the input's end: a run with 32 bytes of input
// behind its start is copied as one block of 32 (the output has room behind its end), which
// costs less than copying its exact length. Most runs between two matches are short: that case
// is one branch.
[[gnu::always_inline]] inline uint8_t* put_literals(uint8_t* op, const uint8_t* from, size_t count,
                                                    const uint8_t* end) {
    const auto whole_run_readable = [end](const uint8_t* at) {
        return end - at >= static_cast<std::ptrdiff_t>(max_literal_run);
    };
    if (count > 0 && count <= max_literal_run && whole_run_readable(from)) {
        *op++ = static_cast<uint8_t>(count - 1);
        std::memcpy(op, from, max_literal_run);
        return op + count;
    }
    // A long stretch: full runs, then what is left (at most one run, copied exactly when the
    // input ends within 32 bytes of it).
    for (; count > max_literal_run; count -= max_literal_run, from += max_literal_run) {
        *op++ = static_cast<uint8_t>(max_literal_run - 1);
        std::memcpy(op, from, max_literal_run);
        op += max_literal_run;
    }
    if (count == 0) return op;
    *op++ = static_cast<uint8_t>(count - 1);
    if (whole_run_readable(from))
        std::memcpy(op, from, max_literal_run);
    else
        std::memcpy(op, from, count);
    return op + count;
}

uint8_t* put_length_extension(uint8_t* op, size_t rest) {
    while (rest >= 255) {
        *op++ = 255;
        rest -= 255;
    }
    *op++ = static_cast<uint8_t>(rest);
    return op;
}

// A level-2 match of `length` >= 3 bytes at `distance` (1 to 73,727) bytes back.
[[gnu::always_inline]] inline uint8_t* put_match(uint8_t* op, size_t length, size_t distance) {
    const size_t code = length - 2;
    const size_t back = distance - 1;
    const bool far = back >= max_near_distance;
    const size_t high = far ? 31 : back >> 8;
    *op++ = static_cast<uint8_t>((std::min<size_t>(code, 7) << 5) | high);
    if (code >= 7) op = put_length_extension(op, code - 7);
    if (far) {
        const size_t value = back - max_near_distance;
        *op++ = 255;
        *op++ = static_cast<uint8_t>(value >> 8);
        *op++ = static_cast<uint8_t>(value);
    } else {
        *op++ = static_cast<uint8_t>(back);
    }
    return op;
}

// Whether the bytes at `candidate`, an earlier place, make a match for those at `ip`: four
// equal bytes within reach (1 to 73,724 bytes back); the far form costs two bytes more, so a far
// match needs five.
[[gnu::always_inline]] inline bool worth_a_match(const uint8_t* candidate, const uint8_t* ip) {
    const size_t distance = static_cast<size_t>(ip - candidate);
    return distance - 1 < max_far_distance && load32(candidate) == load32(ip) &&
           (distance <= max_near_distance || candidate[4] == ip[4]);
}

// One input's compression into `op`, which has room for the worst case plus a whole literal
// run; returns the end of what it wrote. The search keeps the slot of the next place ready
// before the current one is checked, so the hashing does not wait on the table.
uint8_t* compress(uint8_t* op, const uint8_t* const base, const size_t n, uint16_t* const table) {
    const uint8_t* const end = base + n;
    // No match starts at or behind `match_limit`, none reaches into the last `match_margin`
    // bytes: every stream ends with literals, and every hashed place has eight bytes to read.
    const uint8_t* const match_limit = base + n - tail_literals;
    const uint8_t* const match_end = end - match_margin;
    // The table holds the low 16 bits of places, which keeps it small enough to stay in the
    // processor's nearest cache beside the data: a slot names the place up to 65,535 bytes
    // before `p` with those bits. A place seen longer ago reads as a nearer one, or as `p`
    // itself (distance 0); the comparison of the bytes there refuses both unless they match.
    const auto place = [base](const uint8_t* p) { return static_cast<uint16_t>(p - base); };
    const auto earlier = [place](const uint8_t* p, uint16_t stored) {
        return p - static_cast<uint16_t>(place(p) - stored);
    };
    const uint8_t* anchor = base;
    const uint8_t* ip = base + 1;  // the first instruction must be a literal
    uint32_t next_slot = slot_of(ip);
    for (;;) {
        // After every `1 << skip_trigger` places without a match the search steps one byte
        // further: data that does not compress is crossed quickly.
        const uint8_t* candidate;
        const uint8_t* next = ip;
        size_t misses = size_t{1} << skip_trigger;
        do {
            const uint32_t slot = next_slot;
            ip = next;
            next += misses++ >> skip_trigger;
            if (next >= match_limit) return put_literals(op, anchor, end - anchor, end);
            candidate = earlier(ip, table[slot]);
            next_slot = slot_of(next);
            table[slot] = place(ip);
        } while (!worth_a_match(candidate, ip));
        op = put_literals(op, anchor, ip - anchor, end);
        // A match, and as long as the place behind it starts another, that one too.
        for (;;) {
            const size_t length = 4 + common_length(candidate + 4, ip + 4, match_end);
            op = put_match(op, length, ip - candidate);
            ip += length;
            anchor = ip;
            if (ip >= match_limit) return put_literals(op, anchor, end - anchor, end);
            table[slot_of(ip - 2)] = place(ip - 2);
            uint16_t& slot = table[slot_of(ip)];
            candidate = earlier(ip, slot);
            slot = place(ip);
            if (!worth_a_match(candidate, ip)) break;
        }
        if (++ip >= match_limit) return put_literals(op, anchor, end - anchor, end);
        next_slot = slot_of(ip);
    }
}

}  // namespace

Result<std::string> decode(std::string_view stream, uint64_t declared_size) {
    if (stream.empty() || declared_size > max_decoded_size) return fail("FastLZ size limit");
    const unsigned level = static_cast<uint8_t>(stream[0]) >> 5;
    if (level > 1) return fail("FastLZ level");
    const auto* begin = reinterpret_cast<const uint8_t*>(stream.data());
    const auto* end = begin + stream.size();
    std::string out;
    const Failure failure = level == 1 ? run<true>(begin, end, declared_size, out)
                                       : run<false>(begin, end, declared_size, out);
    if (failure != Failure::none) return fail(message(failure));
    return out;
}

std::string encode(std::string_view input) {
    const size_t n = input.size();
    if (n == 0) return {};
    std::string out;
    if (n < 4) {
        out.push_back(static_cast<char>(n - 1));
        out.append(input);
        return out;
    }

    // The last place seen with each slot (its low 16 bits); 0 until seen.
    const auto table = std::make_unique<uint16_t[]>(hash_slots);
    // Room for the worst case (every byte a literal) and a whole run written past it.
    out.resize_and_overwrite(
        n + n / max_literal_run + 16 + max_literal_run, [&](char* raw, size_t) {
            auto* const op = reinterpret_cast<uint8_t*>(raw);
            const auto* const base = reinterpret_cast<const uint8_t*>(input.data());
            const uint8_t* const last = n > tail_literals ? compress(op, base, n, table.get())
                                                          : put_literals(op, base, n, base + n);
            return static_cast<size_t>(last - op);
        });
    out[0] = static_cast<char>(out[0] | 0x20);  // mark the stream as level 2
    return out;
}

}  // namespace vantoria_core::fastlz
