#include "core/src/fastlz/fastlz.hpp"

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

constexpr uint64_t initial_reserve = uint64_t{1} << 20;
// Writable bytes kept behind the output's end so that short copies may run in whole words.
constexpr size_t slack = 64;

constexpr int hash_bits = 13;
constexpr size_t hash_slots = size_t{1} << hash_bits;
constexpr size_t max_literal_run = 32;
constexpr size_t max_near_distance = 8191;
constexpr size_t max_far_distance = 73724;
// Matching stops this many bytes before the end; the rest is written as literals.
constexpr size_t tail_literals = 12;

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

// A growing output with `slack` spare bytes behind its capacity.
class Output {
  public:
    explicit Output(uint64_t declared) : declared_(declared) {
        grow(std::min(declared, initial_reserve));
    }

    uint64_t size() const { return size_; }
    uint64_t room() const { return declared_ - size_; }
    uint8_t* end() { return data() + size_; }
    uint8_t* data() { return reinterpret_cast<uint8_t*>(buffer_.data()); }

    // Makes room for `count` more bytes (the caller has checked them against the declared size).
    void reserve(uint64_t count) {
        if (size_ + count > capacity_) {
            grow(std::min(declared_, std::max(capacity_ * 2, size_ + count)));
        }
    }
    void advance(uint64_t count) { size_ += count; }

    std::string finish() && {
        buffer_.resize(size_);
        return std::move(buffer_);
    }

  private:
    void grow(uint64_t capacity) {
        capacity_ = capacity;
        buffer_.resize_and_overwrite(capacity + slack, [](char*, size_t n) { return n; });
    }

    std::string buffer_;
    uint64_t declared_;
    uint64_t capacity_ = 0;
    uint64_t size_ = 0;
};

// Copies `length` bytes from `distance` bytes back; dst has at least `slack` spare bytes.
void copy_match(uint8_t* dst, uint64_t distance, uint64_t length) {
    const uint8_t* src = dst - distance;
    if (distance == 1) {
        std::memset(dst, *src, length);
    } else if (distance >= 16) {
        // Each 16-byte step reads only bytes written before it, since distance >= 16.
        for (uint64_t done = 0; done < length; done += 16)
            std::memcpy(dst + done, src + done, 16);
    } else if (distance >= 8) {
        for (uint64_t done = 0; done < length; done += 8)
            std::memcpy(dst + done, src + done, 8);
    } else {
        for (uint64_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

class Decoder {
  public:
    Decoder(std::string_view stream, uint64_t declared, bool level2)
        : ip_(reinterpret_cast<const uint8_t*>(stream.data())),
          end_(ip_ + stream.size()),
          level2_(level2),
          out_(declared) {}

    Result<std::string> run() {
        unsigned control = *ip_++ & 31;
        for (;;) {
            if (control < 32) {
                TRY(literal(control + 1));
            } else {
                TRY(match(control));
            }
            if (ip_ == end_) break;
            control = *ip_++;
        }
        if (out_.room() != 0) return fail("FastLZ decoded size mismatch");
        return std::move(out_).finish();
    }

  private:
    uint64_t remaining() const { return static_cast<uint64_t>(end_ - ip_); }

    Result<void> literal(uint64_t count) {
        if (remaining() < count) return fail("FastLZ literal truncated");
        if (out_.room() < count) return fail("FastLZ output limit");
        out_.reserve(count);
        if (remaining() >= max_literal_run) {
            std::memcpy(out_.end(), ip_, max_literal_run);  // count <= 32; the rest is slack
        } else {
            std::memcpy(out_.end(), ip_, count);
        }
        ip_ += count;
        out_.advance(count);
        return {};
    }

    Result<void> match(unsigned control) {
        const unsigned code = control >> 5;
        const unsigned high = control & 31;
        uint64_t length = code + 2;
        if (code == 7) {
            for (;;) {
                if (ip_ == end_) return fail("FastLZ extension truncated");
                const uint8_t extension = *ip_++;
                length += extension;
                if (!level2_ || extension != 255) break;
            }
        }
        if (ip_ == end_) return fail("FastLZ distance truncated");
        const uint8_t low = *ip_++;
        uint64_t distance = ((uint64_t{high} << 8) | low) + 1;
        if (level2_ && high == 31 && low == 255) {
            if (remaining() < 2) return fail("Far distance truncated");
            distance = ((uint64_t{ip_[0]} << 8) | ip_[1]) + 8192;
            ip_ += 2;
        }
        if (out_.room() < length) return fail("FastLZ output limit");
        if (distance > out_.size()) return fail("FastLZ invalid reference");
        out_.reserve(length);
        copy_match(out_.end(), distance, length);
        out_.advance(length);
        return {};
    }

    const uint8_t* ip_;
    const uint8_t* const end_;
    const bool level2_;
    Output out_;
};

// --- encoding -------------------------------------------------------------------------------

inline uint32_t hash3(uint32_t word) {
    return ((word & 0xFFFFFF) * 2654435769u) >> (32 - hash_bits);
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

uint8_t* put_literals(uint8_t* op, const uint8_t* from, size_t count) {
    while (count > 0) {
        const size_t run = std::min(count, max_literal_run);
        *op++ = static_cast<uint8_t>(run - 1);
        std::memcpy(op, from, run);
        op += run;
        from += run;
        count -= run;
    }
    return op;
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
uint8_t* put_match(uint8_t* op, size_t length, size_t distance) {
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

}  // namespace

Result<std::string> decode(std::string_view stream, uint64_t declared_size) {
    if (stream.empty() || declared_size > max_decoded_size) return fail("FastLZ size limit");
    const unsigned level = static_cast<uint8_t>(stream[0]) >> 5;
    if (level > 1) return fail("FastLZ level");
    return Decoder(stream, declared_size, level == 1).run();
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

    const auto* const base = reinterpret_cast<const uint8_t*>(input.data());
    const uint8_t* const end = base + n;
    // Positions of the last occurrence of each 3-byte hash; 0 until seen.
    const auto table = std::make_unique<uint32_t[]>(hash_slots);
    out.resize_and_overwrite(n + n / max_literal_run + 16, [&](char* raw, size_t) {
        auto* op = reinterpret_cast<uint8_t*>(raw);
        size_t anchor = 0;
        size_t ip = 1;  // the first instruction must be a literal
        const size_t match_limit = n > tail_literals ? n - tail_literals : 0;
        while (ip < match_limit) {
            size_t distance;
            if (load32(base + ip - 1) == load32(base + ip)) {
                distance = 1;  // a run of one byte: no lookup needed
            } else {
                const uint32_t word = load32(base + ip);
                uint32_t& slot = table[hash3(word)];
                const size_t candidate = slot;
                slot = static_cast<uint32_t>(ip);
                distance = ip - candidate;
                if (distance > max_far_distance ||
                    ((load32(base + candidate) ^ word) & 0xFFFFFF) != 0) {
                    ++ip;
                    continue;
                }
                // The far form costs two bytes more; take it only for five equal bytes.
                if (distance > max_near_distance &&
                    (base[candidate + 3] != base[ip + 3] || base[candidate + 4] != base[ip + 4])) {
                    ++ip;
                    continue;
                }
            }
            const size_t length = 3 + common_length(base + ip - distance + 3, base + ip + 3, end);
            op = put_literals(op, base + anchor, ip - anchor);
            op = put_match(op, length, distance);
            ip += length;
            anchor = ip;
            if (ip < match_limit)
                table[hash3(load32(base + ip - 1))] = static_cast<uint32_t>(ip - 1);
        }
        op = put_literals(op, base + anchor, n - anchor);
        return static_cast<size_t>(op - reinterpret_cast<uint8_t*>(raw));
    });
    out[0] = static_cast<char>(out[0] | 0x20);  // mark the stream as level 2
    return out;
}

}  // namespace vantoria_core::fastlz
