#pragma once
// Support codes "VT-D1-<area>-<item>-<check>": shown where a failure's detail must stay hidden.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::diagnostics {

using vantoria_core::Result;

std::string code(uint16_t area, uint64_t item, uint16_t check);

// The failure that shows only the support code of `area`, `item` and `check`.
vantoria_core::Error support(uint16_t area, uint64_t item, uint16_t check);

// The first support code among the white-space separated words of `text` (trailing full stops
// removed), if any.
std::optional<std::string> extract(std::string_view text);

// Replaces the failure of an outcome by its support code; a success passes unchanged.
struct Diagnostic {
    uint16_t area;
    uint64_t item;
    uint16_t check;

    template <class T, class E>
    Result<T> diagnostic(std::expected<T, E> outcome) const {
        if (!outcome) return std::unexpected(support(area, item, check));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(outcome).value();
        }
    }
};

template <class T, class E>
Result<T> diagnostic(std::expected<T, E> outcome, uint16_t area, uint64_t item, uint16_t check) {
    return Diagnostic{area, item, check}.diagnostic(std::move(outcome));
}

// The area, item and check of `text` when it is one support code (as `extract` finds them).
std::optional<Diagnostic> decode(std::string_view text);

}  // namespace vantoria_desktop::diagnostics
