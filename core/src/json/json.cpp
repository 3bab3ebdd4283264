#include "core/src/json/json.hpp"

#include <set>
#include <stdexcept>
#include <vector>

namespace vantoria_core::json {

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

namespace {

struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, size_t max_depth) {
    // One set of keys per object still open; the parser reports every event in order.
    std::vector<std::set<std::string>> open_keys;
    auto check = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
            case Json::parse_event_t::array_start:
                if (static_cast<size_t>(depth) >= max_depth)
                    throw Refused("nesting deeper than " + std::to_string(max_depth) + " levels");
                if (event == Json::parse_event_t::object_start) open_keys.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_keys.pop_back();
                break;
            case Json::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                if (!open_keys.back().insert(key).second)
                    throw Refused("duplicate field `" + key + "`");
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), check);
    } catch (const Refused& refused) {
        return fail(refused.what());
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
}

}  // namespace vantoria_core::json
