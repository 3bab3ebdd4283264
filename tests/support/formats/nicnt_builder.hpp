#pragma once
// Builder of a library's NICNT file: a small binary head, the product hints XML block and a
// binary tail, as Kontakt's library tools write it.
#include <optional>
#include <string>

namespace vantoria_test::formats {

struct ProductHints {
    std::string name;
    std::string hu;
    std::string jdx;
    std::optional<std::string> content_version;
};

// `name` and the other texts are written as they are: callers give XML-safe texts.
std::string nicnt(const ProductHints& hints);

}  // namespace vantoria_test::formats
