#include "privileged/references/references.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/src/encoding/utf8.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/registration/product_hints.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/listing.hpp"
#include "privileged/platform/plist/plist.hpp"

namespace vantoria_desktop::references {
namespace {

namespace registration = vantoria_core::registration;
using vantoria_core::fail;
using vantoria_core::encoding::is_valid_utf8;

constexpr std::uint64_t list_limit = 1'048'576;
constexpr const char* default_version = "1.0.0";
// Whether a record is there cannot be told; the failure names the record.
constexpr const char* unreadable_records = "Não foi possível consultar os registros da biblioteca.";

using vantoria_core::files::exists;

// The record that the Service Center file `file_name` and its property list describe.
std::optional<registration::Metadata> record_in(const std::string& file_name) {
    if (vantoria_core::paths::extension(file_name) != "xml") return std::nullopt;
    auto xml = vantoria_privileged::kontakt::read(std::string(service_center) + "/" + file_name,
                                                  registration::nicnt_limit);
    if (!xml || !is_valid_utf8(*xml)) return std::nullopt;
    auto hints = registration::parse(*xml);
    std::string_view stem(file_name.data(), file_name.size() - 4);
    if (!hints || !is_valid_utf8(stem) || stem != hints->name) return std::nullopt;
    auto path = registered_path(hints->name);
    if (!path) return std::nullopt;

    registration::Metadata record{
        .name = hints->name,
        .hu = hints->hu,
        .jdx = hints->jdx,
        .xml = std::move(xml).value(),
        .library = std::move(path->folder),
        .contentVersion = hints->content_version.value_or(default_version),
        .hfs = std::move(path->content_dir),
    };
    if (!record.validate()) return std::nullopt;
    return record;
}

// Whether the record registers its library in a folder named `folder_name`.
bool in_folder_named(const registration::Metadata& record, const std::string& folder_name) {
    const std::string_view last = vantoria_core::paths::last_name(record.library);
    return !last.empty() && is_valid_utf8(last) && last == folder_name;
}

// Whether the record registers its library at `folder`: the same path, or the same HFS form
// (a folder that is gone reads back on the start-up volume's form).
bool registers(const registration::Metadata& record, const std::string& folder) {
    if (record.library == folder) return true;
    auto form = vantoria_privileged::kontakt::hfs(folder);
    return form && *form == record.hfs;
}

// Every valid record of the Service Center, in file-system order.
std::vector<registration::Metadata> all_records() {
    std::vector<registration::Metadata> records;
    auto names = vantoria_privileged::kontakt::entry_names(service_center);
    if (!names) return records;
    for (const std::string& file_name : *names)
        if (auto record = record_in(file_name)) records.push_back(std::move(record).value());
    return records;
}

}  // namespace

std::string service_center_xml(const std::string& name) {
    return std::string(service_center) + "/" + name + ".xml";
}

std::string system_property_list(const std::string& name) {
    return std::string(system_preferences) + "/com.native-instruments." + name + ".plist";
}

Result<bool> absent(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0) return false;
    if (errno == ENOENT) return true;
    return fail(std::string(unreadable_records) + " (" + path + ")");
}

Result<bool> native_records_absent(const std::string& name) {
    if (name.empty() || vantoria_core::paths::has_dot_segment(name) ||
        name.find_first_of("/:\\") != std::string::npos) {
        return fail("Nome de biblioteca inválido.");
    }
    if (!TRY(absent(service_center_xml(name)))) return false;
    return absent(system_property_list(name));
}

Result<std::string> resolve_content_dir(const std::string& content_dir) {
    if (content_dir.starts_with("/")) return content_dir;
    auto forms = vantoria_privileged::kontakt::hfs_candidates(content_dir);
    if (forms.size() < 2) return fail("ContentDir inválido");
    const std::string& on_volume = forms[0];
    const std::string& on_root = forms[1];
    const bool use_root = !exists(on_volume) && exists(on_root);
    return vantoria_core::encoding::utf8_lossy(use_root ? on_root : on_volume);
}

Result<RegisteredPath> registered_path(const std::string& name) {
    std::string bytes =
        TRY(vantoria_privileged::kontakt::read(system_property_list(name), list_limit));
    auto list = TRY(platform::plist::parse(bytes));
    auto content_dir = list.entries.find("ContentDir");
    if (!list.dictionary || content_dir == list.entries.end() ||
        content_dir->second.kind != platform::plist::Value::Kind::string)
        return fail("ContentDir ausente");
    const std::string& stored = content_dir->second.text;
    return RegisteredPath{TRY(resolve_content_dir(stored)), stored};
}

std::optional<registration::Metadata> find(const std::string& folder_name) {
    for (auto& record : all_records())
        if (in_folder_named(record, folder_name)) return std::move(record);
    return std::nullopt;
}

std::optional<registration::Metadata> find_recorded(const std::string& name,
                                                    const std::vector<std::string>& folders) {
    auto records = all_records();
    for (const std::string& folder : folders)
        for (auto& record : records)
            if (registers(record, folder)) return std::move(record);
    for (auto& record : records)
        if (!name.empty() && record.name == name) return std::move(record);
    return std::nullopt;
}

}  // namespace vantoria_desktop::references
