/*
 * Follows the way from the system's settings to the text a user reads. system_language_from picks
 * a raw tag, normalize reduces it to pt, es or en, and translate uses such a code to turn
 * Portuguese text into that language. These three take their input as arguments, so tables of
 * cases cover them. The last test covers language() and text(), and accepts any of the three codes
 * because the result may differ between machines.
 */
#include "desktop/src/locale/locale.hpp"

#include <gtest/gtest.h>

using namespace vantoria_desktop::locale;

// A listing wins over the variables if one of its lines gives a tag: "(" is passed over, and
// "es-419" loses its quotes and comma. Otherwise LC_ALL is taken, then LANG, then "en". A null
// LC_ALL falls through to LANG, but an empty one counts as set and hides it.
TEST(SystemLanguage, TakesTheFirstListedTagElseTheVariables) {
    struct Case {
        const char* name;
        std::optional<std::string_view> listing;
        const char* lc_all;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"listing", "(\n    \"es-419\",\n    en\n)\n", "pt_BR.UTF-8", nullptr, "es-419"},
        {"no usable line", "(\n)\n", "pt_BR.UTF-8", "es_ES", "pt_BR.UTF-8"},
        {"no listing, LC_ALL", std::nullopt, "pt_BR.UTF-8", "es_ES", "pt_BR.UTF-8"},
        {"LC_ALL empty", std::nullopt, "", "es_ES", ""},
        {"LANG", std::nullopt, nullptr, "es_ES.UTF-8", "es_ES.UTF-8"},
        {"nothing", std::nullopt, nullptr, nullptr, "en"},
        {"invalid bytes", "\xff\n\"pt-BR\"\n", nullptr, nullptr, "pt-BR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(system_language_from(c.listing, c.lc_all, c.lang), c.expected);
    }
    // Both steps together: the empty LC_ALL hides the Portuguese LANG, and normalize turns the
    // empty tag into "en".
    EXPECT_EQ(normalize(system_language_from(std::nullopt, "", "pt_BR")), "en");
}

// The part before the first separator must match whole, in either case. "por" therefore gives
// "en", and so does "-pt", whose first part is empty.
TEST(Normalize, KeepsPortugueseAndSpanishOnly) {
    struct Case {
        const char* tag;
        const char* expected;
    } cases[] = {{"PT-br", "pt"}, {"pt", "pt"}, {"es_ES@euro", "es"}, {"por", "en"},
                 {"-pt", "en"},   {"", "en"},   {"es-419", "es"},     {"pt.UTF-8", "pt"},
                 {"en_US", "en"}, {"ES", "es"}, {"pt_BR.UTF-8", "pt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(normalize(c.tag), c.expected);
    }
}

// Some rows are forms with a name inside: "Onde deseja instalar a Aurora?" carries Aurora over
// into the translation. Without the question mark, or with no name, the form does not match and
// the text comes back unchanged, as does text the table lacks.
TEST(Translate, UsesTheNativeTableAndItsCompletedForms) {
    struct Case {
        const char* language;
        const char* portuguese;
        const char* expected;
    } cases[] = {
        {"en", "Escolha a pasta", "Choose a folder"},
        {"es", "Escolha a pasta", "Selecciona una carpeta"},
        {"pt", "Escolha a pasta", "Escolha a pasta"},
        {"en", "Sair do Vantoria", "Quit Vantoria"},
        {"es", "Selecionar tudo", "Seleccionar todo"},
        {"en", "Onde deseja instalar a Aurora?", "Where would you like to install Aurora?"},
        {"es", "Onde deseja instalar a Aurora?", "¿Dónde deseas instalar Aurora?"},
        {"pt", "Onde deseja instalar a Aurora?", "Onde deseja instalar a Aurora?"},
        {"en", "Onde deseja instalar a Aurora", "Onde deseja instalar a Aurora"},
        {"en", "Onde deseja instalar a ?", "Onde deseja instalar a ?"},
        // A name inside a form that is a row of its own is translated; what follows a form stays.
        {"es", "Deseja desinstalar esta biblioteca? Sua compra continuará na conta.",
         "¿Desinstalar esta biblioteca? Tu compra seguirá en tu cuenta."},
        {"en",
         "Deseja desinstalar Aurora? A pasta será enviada à Lixeira. Se não houver capacidade, o "
         "sistema pedirá confirmação para excluí-la permanentemente. Sua compra continuará na "
         "conta.\n\n/Users/Shared/Aurora",
         "Uninstall Aurora? The folder will be moved to Trash. If there is not enough capacity, "
         "the "
         "system will ask before permanently deleting it. Your purchase stays in your "
         "account.\n\n/Users/Shared/Aurora"},
        {"en", "Abrir", "Open"},
        {"es", "Cancelar", "Cancelar"},
        {"es", "Pasta de usuário não encontrada.", "No se encontró la carpeta de usuario."},
        {"en", "Texto que a tabela não tem.", "Texto que a tabela não tem."},
        // A text the native side writes in English reads in Portuguese too.
        {"pt", "HTTPS client unavailable", "Cliente HTTPS indisponível"},
        {"en", "HTTPS client unavailable", "HTTPS client unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.portuguese);
        EXPECT_EQ(translate(c.language, c.portuguese), c.expected);
    }
}

TEST(Language, IsComputedOnceAndFollowsText) {
    const std::string& code = language();
    EXPECT_TRUE(code == "pt" || code == "es" || code == "en");
    // Equal addresses show that both calls return the same string object, not merely equal text.
    EXPECT_EQ(&language(), &code);
    EXPECT_EQ(text("Escolha a pasta"), translate(code, "Escolha a pasta"));
}
