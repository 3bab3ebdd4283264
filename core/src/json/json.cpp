#include "core/src/json/json.hpp"

#include "core/src/result/page_text.hpp"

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

// Builds the value from the reader's events in one pass, as the library's own builder does,
// and stops at the first key repeated within its object, container opened too deep or value
// beyond the count. Open containers are kept on a stack of their own, so nesting never deepens
// the call stack.
class StrictBuilder {
  public:
    StrictBuilder(size_t max_depth, size_t max_values)
        : max_depth_(max_depth), values_left_(max_values) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(value); }
    // The reader hands its own buffer, which it clears before the next token: moved, not copied.
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    bool start_object(size_t) { return open(Json::value_t::object); }
    bool start_array(size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name) {
        auto& members = open_.back()->get_ref<Json::object_t&>();
        auto [slot, added] = members.try_emplace(std::move(name), nullptr);
        if (!added) return refuse("duplicate field `" + name + "`");
        member_ = &slot->second;
        return true;
    }

    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception& error) {
        return refuse(error.what());
    }

    bool failed() const { return !error_.empty(); }

    Result<Json> result() && {
        if (!error_.empty()) return fail(std::move(error_));
        return std::move(root_);
    }

  private:
    // Places a value in the innermost open container (or as the whole value); returns where
    // it now lives.
    template <class Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool add(Value&& value) {
        if (!count()) return false;
        place(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t kind) {
        if (open_.size() >= max_depth_)
            return refuse("nesting deeper than " + std::to_string(max_depth_) + " levels");
        if (!count()) return false;
        open_.push_back(place(kind));
        return true;
    }

    bool count() {
        if (values_left_ == 0) return refuse("more values than the limit allows"_tr);
        --values_left_;
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    bool refuse(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    size_t max_depth_;
    size_t values_left_;
    Json root_;
    // The containers still open, outermost first. A container's address stays fixed while it
    // is open: only the innermost one grows.
    std::vector<Json*> open_;
    // The member whose key was read last, waiting for its value.
    Json* member_ = nullptr;
    std::string error_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, size_t max_depth, size_t max_values) {
    StrictBuilder builder(max_depth, max_values);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder) && !builder.failed())
            return fail("parse error");
    } catch (const Json::exception& error) {
        return fail(error.what());
    }
    return std::move(builder).result();
}

const Json* member(const Json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

std::string text_member(const Json& value, std::string_view name) {
    const Json* found = member(value, name);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace vantoria_core::json
