/*
 * Links library names and folders by comparing Kontakt's system property lists, the
 * installed-products records and the NICNT inside a folder. discover_registered goes from a name
 * to a folder and accepts a path only after is_the_library has confirmed it on disk, with
 * discover_in reading the NICNT. recorded_at goes the other way, from a folder to the names
 * recorded for it, and compares path text only. Unreadable or malformed input counts as no answer,
 * so callers cannot tell a failure from an absence.
 */
#include "desktop/src/kontakt/discover.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/src/encoding/utf8.hpp"
#include "core/src/json/json.hpp"
#include "core/src/paths/paths.hpp"
#include "desktop/src/kontakt/identity.hpp"
#include "desktop/src/kontakt/user_registration.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/listing.hpp"
#include "privileged/platform/plist/plist.hpp"

namespace vantoria_desktop::kontakt {
namespace {

namespace plist = platform::plist;
namespace registration = vantoria_core::registration;
using vantoria_core::encoding::is_valid_utf8;

constexpr const char* preferences_folder = "/Library/Preferences";
constexpr std::string_view list_prefix = "com.native-instruments.";
constexpr std::string_view list_suffix = ".plist";
constexpr std::uint64_t list_limit = 1'048'576;
constexpr std::string_view record_suffix = ".json";
// Only a path to check; it is never created.
constexpr const char* probe = "/.vt-discovery-probe";

// What a system property list says about its library.
struct Registration {
    std::string product;  // the name between prefix and suffix of the list's file name
    std::string content_dir;
    std::optional<std::string> hu, jdx;
};

// A value of another type is treated like a missing key, so a numeric HU reads as no HU at all.
std::optional<std::string> string_value(const plist::Document& list, const std::string& key) {
    auto found = list.entries.find(key);
    if (found == list.entries.end() || found->second.kind != plist::Value::Kind::string)
        return std::nullopt;
    return found->second.text;
}

std::optional<Registration> read_list(const std::string& file_name) {
    // The length test comes first because prefix and suffix can share a dot:
    // "com.native-instruments.plist" has 28 characters and passes both other tests, but needs 29.
    // Without it the length given to substr would wrap below zero and the product would become
    // "plist".
    if (file_name.size() < list_prefix.size() + list_suffix.size() ||
        !file_name.starts_with(list_prefix) || !file_name.ends_with(list_suffix))
        return std::nullopt;
    auto bytes = vantoria_privileged::kontakt::read(
        std::string(preferences_folder) + "/" + file_name, list_limit);
    if (!bytes) return std::nullopt;
    auto list = plist::parse(*bytes);
    if (!list || !list->dictionary) return std::nullopt;
    auto content_dir = string_value(*list, "ContentDir");
    // Only ContentDir is required, as a list without it leads nowhere; HU and JDX may be absent
    // and stay empty optionals.
    if (!content_dir) return std::nullopt;
    return Registration{file_name.substr(list_prefix.size(), file_name.size() - list_prefix.size() -
                                                                 list_suffix.size()),
                        *content_dir, string_value(*list, "HU"), string_value(*list, "JDX")};
}

// Everything that does not begin with a slash counts as the HFS form, an empty text included.
bool is_hfs_form(const std::string& content_dir) {
    return !content_dir.starts_with('/');
}

// A POSIX path stands for itself, while an HFS text can lead to several paths, so callers must try
// each one.
std::vector<std::string> candidates(const std::string& content_dir) {
    if (!is_hfs_form(content_dir)) return {content_dir};
    return vantoria_privileged::kontakt::hfs_candidates(content_dir);
}

// The comparison is byte for byte: a folder "Strings" does not answer to "strings", nor does an
// accented name stored in another Unicode form.
bool bears_name(const std::string& folder, const std::string& name) {
    const std::string_view last = vantoria_core::paths::last_name(folder);
    return !last.empty() && is_valid_utf8(last) && last == name;
}

bool is_the_library(const std::string& candidate, const Registration& list,
                    const std::string& name) {
    if (!bears_name(candidate, name) ||
        !vantoria_privileged::kontakt::safe(candidate + probe, false))
        return false;
    // Several candidates can come from one HFS text, so the candidate is converted back and kept
    // only if it gives exactly the recorded text.
    if (is_hfs_form(list.content_dir)) {
        auto form = vantoria_privileged::kontakt::hfs(candidate);
        if (!form || *form != list.content_dir) return false;
    }
    if (!vantoria_privileged::kontakt::safe(candidate + "/Instruments" + probe, false))
        return false;
    auto hints = discover_in(candidate);
    // Uses full equality, not Identity::matches: a list without HU does not agree with a NICNT
    // that has one, though matches would accept that pair. The list's file name must also equal
    // the NICNT's product name.
    return hints && Identity{list.product, list.hu, list.jdx} == Identity::of(*hints);
}

}  // namespace

std::optional<registration::Hints> discover_in(const std::string& folder) {
    auto names = vantoria_privileged::kontakt::entry_names(folder);
    if (!names) return std::nullopt;
    std::vector<std::string> nicnt;
    for (const std::string& entry : *names)
        if (vantoria_privileged::kontakt::has_nicnt_extension(entry)) nicnt.push_back(entry);
    // With none there is nothing to read, and with two there is no telling which one describes the
    // folder, so both cases give nothing.
    if (nicnt.size() != 1) return std::nullopt;
    auto bytes =
        vantoria_privileged::kontakt::read(folder + "/" + nicnt.front(), registration::nicnt_limit);
    if (!bytes) return std::nullopt;
    auto document = registration::extract(*bytes);
    if (!document) return std::nullopt;
    auto hints = registration::parse(*document);
    if (!hints) return std::nullopt;
    return std::move(hints).value();
}

// `folder` must be spelled as the records spell it, since paths are compared as text. Names from
// property lists come first, and a library found in both places appears twice. A records folder
// that cannot be listed adds no names.
std::vector<std::string> recorded_at(const std::string& folder) {
    std::vector<std::string> names;
    if (auto entries = vantoria_privileged::kontakt::entry_names(preferences_folder))
        for (const std::string& file_name : *entries) {
            auto list = read_list(file_name);
            if (!list) continue;
            const auto leads = candidates(list->content_dir);
            if (std::find(leads.begin(), leads.end(), folder) != leads.end())
                names.push_back(list->product);
        }
    if (auto entries = vantoria_privileged::kontakt::entry_names(installed_products))
        for (const std::string& file_name : *entries) {
            if (!file_name.ends_with(record_suffix)) continue;
            auto bytes = vantoria_privileged::kontakt::read(
                std::string(installed_products) + "/" + file_name, list_limit);
            if (!bytes) continue;
            const auto record = vantoria_core::json::parse(*bytes);
            // Points into `record`, so it must not outlive this pass of the loop. The path is
            // compared as written, without the HFS conversion that property lists get.
            const auto* content_dir =
                record ? vantoria_core::json::member(*record, "ContentDir") : nullptr;
            // "Strings.json" has 12 characters, less 5 for the suffix, which leaves the name
            // "Strings".
            if (content_dir && *content_dir == folder)
                names.push_back(file_name.substr(0, file_name.size() - record_suffix.size()));
        }
    return names;
}

std::optional<std::string> discover_registered(const std::string& name) {
    // The name must be a single folder name, so path separators are refused, the colon of the HFS
    // form among them.
    if (name.empty() || name.find_first_of("/:\\") != std::string::npos) return std::nullopt;
    auto entries = vantoria_privileged::kontakt::entry_names(preferences_folder);
    if (!entries) return std::nullopt;
    for (const std::string& file_name : *entries) {
        // A file name that is not UTF-8 ends the whole search, whereas a list that cannot be read
        // is merely passed over.
        if (!is_valid_utf8(file_name)) return std::nullopt;
        auto list = read_list(file_name);
        if (!list) continue;
        // When no candidate of this list is confirmed, the search goes on with the next list.
        for (const std::string& candidate : candidates(list->content_dir))
            if (is_the_library(candidate, *list, name)) return candidate;
    }
    return std::nullopt;
}

}  // namespace vantoria_desktop::kontakt
