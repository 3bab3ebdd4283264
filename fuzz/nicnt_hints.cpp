// registration::extract over NICNT bytes and registration::parse over the same bytes as XML
// (when they are UTF-8, as every caller's text is).
// An extracted document opens with the XML declaration line, ends with the closing tag and a
// line feed, and parses; parsed hints are within the field rules.
#include <cstdint>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/registration/product_hints.hpp"

using namespace vantoria_core;

namespace {

void check_field(std::string_view text) {
    if (text.empty() || !encoding::is_valid_utf8(text)) __builtin_trap();
    for (unsigned char c : text)
        if (c < 0x20) __builtin_trap();
}

void check(const registration::Hints& hints) {
    check_field(hints.name);
    check_field(hints.hu);
    check_field(hints.jdx);
    if (hints.content_version) check_field(*hints.content_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Every caller of parse holds UTF-8 text.
    if (encoding::is_valid_utf8(input))
        if (const auto hints = registration::parse(input)) check(*hints);
    const auto document = registration::extract(input);
    if (!document) return 0;
    if (!document->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProductHints"))
        __builtin_trap();
    if (!document->ends_with("</ProductHints>\n")) __builtin_trap();
    const auto hints = registration::parse(*document);
    if (!hints) __builtin_trap();
    check(*hints);
    return 0;
}
