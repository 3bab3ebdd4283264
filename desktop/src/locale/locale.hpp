#pragma once
// The interface language of the process ("pt", "es" or "en") and the native translation of the
// few texts that native code shows itself. Every text is written in Brazilian Portuguese, which
// is also the key of its English and Spanish forms.
#include <optional>
#include <string>
#include <string_view>

namespace vantoria_desktop::locale {

// The first preferred language tag of the user, else LC_ALL (also when empty), else LANG,
// else "en". Never fails.
std::string system_language();
// "pt", "es" or "en" from a language tag such as "pt-BR", "es_ES@euro" or "en".
std::string normalize(std::string_view tag);
// normalize(system_language()), computed once per process on first use from any thread.
const std::string& language();
// The text in the language of the process; the text itself when there is nothing better.
std::string text(std::string_view portuguese);

// The rules behind the functions above, with their inputs given.
// `listing` is the system's preferred-languages listing (one tag per line, as a property-list
// array prints), nothing when there is none; `lc_all` and `lang` are the variables, null when
// unset.
std::string system_language_from(std::optional<std::string_view> listing, const char* lc_all,
                                 const char* lang);
std::string translate(std::string_view language, std::string_view portuguese);

}  // namespace vantoria_desktop::locale
