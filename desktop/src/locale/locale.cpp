#include "desktop/src/locale/locale.hpp"

#include <array>
#include <cstdlib>
#include <map>

#include "core/src/encoding/utf8.hpp"
#include "core/src/json/json.hpp"
#include "embedded/translations.hpp"

namespace vantoria_desktop::locale {

namespace {

using vantoria_core::json::Json;
namespace encoding = vantoria_core::encoding;

// The language of the table's keys, and the one shown when the table has no column for the
// user's.
constexpr std::string_view source_language = "pt";
constexpr std::string_view fallback_language = "en";
// The slots of a key that the native side completes: one line, or all that follows.
constexpr std::array<std::string_view, 3> slots = {"{name}", "{code}", "{more}"};
constexpr std::string_view rest_slot = "{more}";

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trim_chars(std::string_view text, std::string_view chars) {
    while (!text.empty() && chars.find(text.front()) != std::string_view::npos)
        text.remove_prefix(1);
    while (!text.empty() && chars.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> first_listed_tag(std::string_view listing) {
    std::string text = encoding::utf8_lossy(listing);
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        line = trim_chars(encoding::trim_white_space(line), " \",");
        if (!line.empty() && is_ascii_letter(line.front())) return std::string(line);
    }
    return std::nullopt;
}

// The preferred-languages listing of the system. Linux keeps no such list for the user (the
// desktop passes its choice in LC_ALL and LANG), so there is none and the variables decide.
std::optional<std::string> preferred_languages_listing() {
    return std::nullopt;
}

const Json& native_table() {
    static const Json table = [] {
        auto file =
            vantoria_core::embed::find(vantoria_embedded::translations(), "translations.json");
        if (!file) return Json::object();
        auto parsed = vantoria_core::json::parse(file->text());
        return parsed && parsed->is_object() ? *parsed : Json::object();
    }();
    return table;
}

bool has_column(std::string_view language) {
    const Json& table = native_table();
    return !table.empty() && table.begin()->is_object() &&
           table.begin()->contains(std::string(language));
}

// The row's text in `language`, nothing when the table has none.
std::optional<std::string> row_text(std::string_view language, const std::string& key) {
    const Json& table = native_table();
    auto row = table.find(key);
    if (row == table.end() || !row->is_object()) return std::nullopt;
    auto text = row->find(std::string(language));
    if (text == row->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

std::string_view slot_at(std::string_view key) {
    for (std::string_view slot : slots)
        if (key.starts_with(slot)) return slot;
    return {};
}

// Matches `text` against the form `key`, each slot taking the longest text it can (as the page's
// patterns do); the slots' values by slot.
bool matches(std::string_view key, std::string_view text,
             std::map<std::string_view, std::string_view>& values) {
    if (key.empty()) return text.empty();
    std::string_view slot = slot_at(key);
    if (slot.empty())
        return !text.empty() && key.front() == text.front() &&
               matches(key.substr(1), text.substr(1), values);
    const size_t shortest = slot == rest_slot ? 0 : 1;
    for (size_t length = text.size() + 1; length-- > shortest;) {
        std::string_view value = text.substr(0, length);
        if (slot != rest_slot && value.find('\n') != std::string_view::npos) continue;
        if (matches(key.substr(slot.size()), text.substr(length), values)) {
            values[slot] = value;
            return true;
        }
    }
    return false;
}

// `form` with each slot replaced by its value.
std::string filled(std::string_view form,
                   const std::map<std::string_view, std::string_view>& values) {
    std::string out;
    while (!form.empty()) {
        std::string_view slot = slot_at(form);
        auto value = values.find(slot);
        if (slot.empty() || value == values.end()) {
            out += form.front();
            form.remove_prefix(1);
        } else {
            out += value->second;
            form.remove_prefix(slot.size());
        }
    }
    return out;
}

// A text of a keyed form (a key with slots) in `language`; a name in it is a row of its own.
std::optional<std::string> completed(std::string_view language, std::string_view text) {
    for (const auto& [key, row] : native_table().items()) {
        if (key.find('{') == std::string::npos) continue;
        std::map<std::string_view, std::string_view> values;
        if (!matches(key, text, values)) continue;
        auto form = row_text(language, key);
        if (!form) return std::nullopt;
        std::string name;
        if (auto found = values.find("{name}"); found != values.end()) {
            name =
                row_text(language, std::string(found->second)).value_or(std::string(found->second));
            found->second = name;
        }
        return filled(*form, values);
    }
    return std::nullopt;
}

}  // namespace

std::string system_language_from(std::optional<std::string_view> listing, const char* lc_all,
                                 const char* lang) {
    if (listing)
        if (auto tag = first_listed_tag(*listing)) return *tag;
    if (lc_all) return lc_all;
    if (lang) return lang;
    return "en";
}

std::string system_language() {
    auto listing = preferred_languages_listing();
    std::optional<std::string_view> view;
    if (listing) view = *listing;
    return system_language_from(view, std::getenv("LC_ALL"), std::getenv("LANG"));
}

std::string normalize(std::string_view tag) {
    std::string code(tag.substr(0, tag.find_first_of("-.@_")));
    for (char& c : code)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (code == source_language || has_column(code)) return code;
    return std::string(fallback_language);
}

const std::string& language() {
    static const std::string code = normalize(system_language());
    return code;
}

std::string translate(std::string_view language, std::string_view portuguese) {
    // A text written in English has a row with its Portuguese words; any other is Portuguese.
    if (auto text = row_text(language, std::string(portuguese))) return *text;
    if (language == source_language) return std::string(portuguese);
    if (auto text = completed(language, portuguese)) return *text;
    return std::string(portuguese);
}

std::string text(std::string_view portuguese) {
    return translate(language(), portuguese);
}

}  // namespace vantoria_desktop::locale
