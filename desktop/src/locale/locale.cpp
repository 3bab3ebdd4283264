#include "desktop/src/locale/locale.hpp"

#include <cstdlib>

#include "core/src/encoding/utf8.hpp"
#include "core/src/json/json.hpp"
#include "embedded/translations.hpp"

namespace vantoria_desktop::locale {

namespace {

using vantoria_core::json::Json;
namespace encoding = vantoria_core::encoding;

constexpr std::string_view install_question = "Onde deseja instalar a ";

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
    if (code == "pt" || code == "es") return code;
    return "en";
}

const std::string& language() {
    static const std::string code = normalize(system_language());
    return code;
}

std::string translate(std::string_view language, std::string_view portuguese) {
    if (language == "pt") return std::string(portuguese);
    const bool spanish = language == "es";
    const Json& table = native_table();
    auto row = table.find(std::string(portuguese));
    if (row != table.end() && row->is_array()) {
        size_t column = spanish ? 1 : 0;
        if (row->size() > column && (*row)[column].is_string())
            return (*row)[column].get<std::string>();
    }
    if (portuguese.size() > install_question.size() && portuguese.starts_with(install_question) &&
        portuguese.ends_with('?')) {
        std::string_view name = portuguese.substr(install_question.size(),
                                                  portuguese.size() - install_question.size() - 1);
        return (spanish ? "¿Dónde deseas instalar " : "Where would you like to install ") +
               std::string(name) + "?";
    }
    return std::string(portuguese);
}

std::string text(std::string_view portuguese) {
    return translate(language(), portuguese);
}

}  // namespace vantoria_desktop::locale
