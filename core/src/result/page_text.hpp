#pragma once
// A text that reaches the user's page is marked where it is written: "Caminho inválido"_tr. The
// mark changes nothing in the program (the text stays a plain C string); it is how the check of
// the translation table finds every such text, whatever its words, so that each one has its row
// with its Portuguese, English and Spanish words. A failure's text handed straight to `fail`, to
// an Error constructor, to `naming` or to `retold` is found there and needs no mark.
#include <cstddef>

namespace vantoria_core::page_text {

consteval const char* operator""_tr(const char* text, std::size_t) {
    return text;
}

}  // namespace vantoria_core::page_text

// Every source that includes this header marks its texts without naming the namespace.
using vantoria_core::page_text::operator""_tr;
