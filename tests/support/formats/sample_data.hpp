#pragma once
// Generated inputs for codecs and benchmarks: reproducible from a seed.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantoria_test::formats {

std::string random_bytes(size_t size, uint64_t seed = 1);
std::string zeros(size_t size);
// English-like words and punctuation.
std::string text_bytes(size_t size, uint64_t seed = 1);
// What a decoded instrument subtree looks like: blocks with small integer fields, runs of
// zeros, repeated structures and UTF-16 sample names with shared folder prefixes.
std::string instrument_like(size_t size, uint64_t seed = 1);

}  // namespace vantoria_test::formats
