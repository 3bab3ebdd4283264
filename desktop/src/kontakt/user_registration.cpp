#include "desktop/src/kontakt/user_registration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "desktop/src/kontakt/damaged.hpp"
#include "desktop/src/kontakt/identity.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/preferences.hpp"
#include "privileged/platform/plist/plist.hpp"

namespace vantoria_desktop::kontakt {
namespace {

namespace registration = vantoria_core::registration;
using vantoria_core::fail;
using vantoria_core::os_failure;
using vantoria_core::json::Json;

constexpr std::uint64_t record_limit = 8'388'608;
constexpr uint16_t record_write_area = 116;

// A support code or a failure of the system names the file it concerns; a text that already
// says what went wrong stays as it is.
Result<void> concerning(const std::string& path, Result<void> outcome) {
    if (outcome || !outcome.error().is(vantoria_core::Error::Kind::support))
        return vantoria_core::concerning(path, std::move(outcome));
    return fail(naming(outcome.error(), path));
}

std::string preferences_folder(const std::string& home) {
    return home + "/Library/Preferences";
}

std::string user_list(const registration::Metadata& record, const std::string& home) {
    return preferences_folder(home) + "/com.native-instruments." + record.name + ".plist";
}

constexpr std::uint64_t list_limit = 1'048'576;
// The check of the preference area's support code that a list the tool cannot read fails.
constexpr uint16_t unreadable_list = 6;

// Whether a property list is there and holds no dictionary that the tool could change.
bool damaged_list(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    auto bytes = vantoria_privileged::kontakt::read(path, list_limit);
    if (!bytes) return false;
    auto list = platform::plist::parse(*bytes);
    return !list || !list->dictionary;
}

// Sets `UserRemoved`. A damaged list is named in the failure; registering (`mend`) sets it
// aside beside itself and writes it afresh instead.
Result<void> set_user_removed(const registration::Metadata& record, const std::string& home,
                              int removed, bool mend) {
    const std::string path = user_list(record, home);
    auto written = vantoria_privileged::kontakt::preferences(path, {{"UserRemoved", removed}});
    if (written || !damaged_list(path)) return concerning(path, std::move(written));
    if (!mend) return fail(naming(written.error(), path));
    TRY(set_aside(path));
    return concerning(path,
                      vantoria_privileged::kontakt::preferences(path, {{"UserRemoved", removed}}));
}

// The browser settings of one Kontakt version, in the order they are written.
std::vector<vantoria_privileged::kontakt::PreferenceEntry> browser_settings(int version) {
    std::vector<vantoria_privileged::kontakt::PreferenceEntry> entries = {
        {"showBrowser", 1},
        {"showInfoBar", 0},
        {"keyboardVisible", 1},
        {"askWhenClosingOrReplacingModifiedInstruments", 1},
        {"doubleClickReplacesSelInstrumentSlot", 0},
    };
    if (version == 7) {
        entries.push_back({"miniView", 0});
        entries.push_back({"k2PMiniView", 0});
    } else {
        entries.push_back({"showCXBrowserOnEmptyRackAtStartup", 0});
        entries.push_back({"defaultView", 0});
    }
    return entries;
}

// The record's bytes when its status can be queried (links followed), else nothing.
Result<std::optional<std::string>> existing_record(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return std::optional<std::string>();
    return std::optional<std::string>(TRY(vantoria_privileged::kontakt::read(path, record_limit)));
}

// A record that is no JSON object cannot be kept up to date: it is set aside beside itself
// and written afresh, so that registering the library again mends it.
Result<void> write_installed_product(const registration::Metadata& record) {
    const std::string path = installed_products_record(record.name);
    Json products = Json::object();
    if (auto bytes = TRY(existing_record(path))) {
        auto parsed = vantoria_core::json::parse(*bytes);
        if (parsed && parsed->is_object())
            products = std::move(parsed).value();
        else
            TRY(set_aside(path));
    }
    products["ContentDir"] = record.library;
    products["ContentVersion"] = record.contentVersion;
    return concerning(
        path, diagnostics::diagnostic(vantoria_privileged::kontakt::replace(
                                          path, vantoria_core::json::dump(products) + "\n\n"),
                                      record_write_area, 1, 1));
}

// The record is the library's at `record.library`, or it names a folder that no longer holds
// this library (gone, or another folder made or put at that path since): the library moved or
// went away without its record, which is then this installation's to remove. A record naming
// another folder that holds the library is another installation's.
bool names_library(const Json& products, const registration::Metadata& record) {
    if (!products.is_object()) return false;
    auto content_dir = products.find("ContentDir");
    if (content_dir == products.end() || !content_dir->is_string()) return false;
    const auto& folder = content_dir->get_ref<const std::string&>();
    return folder == record.library || !holds(folder, Identity::of(record));
}

// Moves the record, whose bytes were `seen`, into the uninstalled folder beside it.
Result<void> move_aside(const registration::Metadata& record, const std::string& seen) {
    const std::string path = installed_products_record(record.name);
    const std::string target = std::string(installed_products) + "/" + uninstalled_folder + "/" +
                               record.name + "-" + vantoria_core::random::uuid_v4() + ".json";
    TRY(vantoria_privileged::kontakt::safe(target, true));
    if (TRY(vantoria_privileged::kontakt::read(path, record_limit)) != seen)
        return fail("Cadastro alterado durante a desinstalação");
    if (::rename(path.c_str(), target.c_str()) != 0) return vantoria_core::os_failure_at(path);
    return {};
}

// The library's installed-products record, when there is one; refused when it names another
// folder of the library.
Result<std::optional<std::string>> own_record(const registration::Metadata& record) {
    TRY(record.validate());
    auto seen = TRY(existing_record(installed_products_record(record.name)));
    if (seen) {
        auto parsed = vantoria_core::json::parse(*seen);
        if (!parsed || !parsed->is_object())
            return fail(naming("Cadastro inválido", installed_products_record(record.name)));
        if (!names_library(*parsed, record))
            return fail("O cadastro aponta para outra instalação. Foi preservado.");
    }
    return seen;
}

}  // namespace

std::string installed_products_record(const std::string& name) {
    return std::string(installed_products) + "/" + name + ".json";
}

Result<void> register_user(const registration::Metadata& record, const std::string& home) {
    if (::geteuid() == 0) return fail("Preferências de usuário não podem ser gravadas como root.");
    TRY(record.validate());
    TRY(set_user_removed(record, home, 0, true));
    TRY(write_installed_product(record));
    for (int version : {7, 8}) {
        const std::string list = preferences_folder(home) + "/com.native-instruments.Kontakt " +
                                 std::to_string(version) + ".plist";
        TRY(concerning(list,
                       vantoria_privileged::kontakt::preferences(list, browser_settings(version))));
    }
    return {};
}

Result<void> check_unregister_user(const registration::Metadata& record, const std::string& home) {
    TRY(own_record(record));
    const std::string list = user_list(record, home);
    if (damaged_list(list))
        return fail(naming(diagnostics::support(113, 0, unreadable_list), list));
    return {};
}

Result<void> unregister_user(const registration::Metadata& record, const std::string& home) {
    auto seen = TRY(own_record(record));
    TRY(set_user_removed(record, home, 1, false));
    if (!seen) return {};
    return move_aside(record, *seen);
}

}  // namespace vantoria_desktop::kontakt
