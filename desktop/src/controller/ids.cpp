// Product ids as they arrive in JSON: only whole numbers written without sign, fraction or
// exponent, below 2^32, count.
#include <limits>

#include "desktop/src/controller/controller.hpp"

namespace vantoria_desktop::controller {

namespace {

// The id a JSON value stands for, when it stands for one. Text the reader parsed as a fraction
// or with an exponent is a floating-point value and never counts.
std::optional<uint32_t> exact_id(const Json& value) {
    constexpr uint64_t largest = std::numeric_limits<uint32_t>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<uint64_t>();
        if (number <= largest) return static_cast<uint32_t>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<int64_t>();
        if (number >= 0 && static_cast<uint64_t>(number) <= largest)
            return static_cast<uint32_t>(number);
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint32_t> ids(const Json& value) {
    std::vector<uint32_t> list;
    if (!value.is_array()) return list;
    for (const Json& element : value)
        if (auto id = exact_id(element)) list.push_back(*id);
    return list;
}

uint32_t product_id(const Json& value) {
    return exact_id(value).value_or(0);
}

bool matches(const Json& entry, uint32_t id) {
    if (!entry.is_object()) return false;
    auto found = entry.find("id");
    if (found == entry.end()) return false;
    auto listed = exact_id(*found);
    return listed && *listed == id;
}

Json id_array(const std::vector<uint32_t>& list) {
    Json array = Json::array();
    for (uint32_t id : list)
        array.push_back(id);
    return array;
}

}  // namespace vantoria_desktop::controller
