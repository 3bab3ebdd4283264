#pragma once
// The records a journey's libraries leave on the machine, each told to the library it belongs
// to: Kontakt's system-wide records below /Library, the user's property lists, the
// installed-products records, the browser artwork and its owners, and the application's own
// records in its data root. A file named after a library (its name or its product id) is that
// library's; a record shared by the libraries (a JSON object keyed by product id or library
// name, or a list of ids) is split into its members, each its library's. What names no library
// (Kontakt's own preferences, the last folder used) belongs to none.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/controller/real_services.hpp"

namespace vantoria_test::journey {

using vantoria_test::Json;

// A library by the names its records carry.
struct Named {
    uint32_t id;
    std::string name;
};

// A record's owner ("" for none) and a digest of its bytes.
struct Record {
    std::string owner;
    std::string digest;
    bool operator==(const Record&) const = default;
};
using Records = std::map<std::string, Record>;

inline const std::vector<std::string> record_tops = {
    "/Library", real_services::home + "/Library", real_services::data_root,
    "/Users/Shared/NI Resources", "/Users/Shared/Native Instruments"};

inline std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string digest(const std::string& bytes) {
    return std::to_string(std::hash<std::string>{}(bytes));
}

// The library a record file is named after, "" when none.
inline std::string file_owner(const std::string& path, const std::vector<Named>& named) {
    namespace fs = std::filesystem;
    const std::string file = lower(fs::path(path).filename());
    for (const Named& library : named) {
        const std::string name = lower(library.name), id = std::to_string(library.id);
        for (const auto& part : fs::path(path).parent_path())
            if (lower(part) == name) return library.name;
        if (file.starts_with(name + ".") || file.starts_with(name + "-") ||
            file == "com.native-instruments." + name + ".plist" ||
            file.find("-" + id + ".") != std::string::npos)
            return library.name;
    }
    return "";
}

// The library a member of a shared record names by its key or its value, "" when none.
inline std::string member_owner(const std::string& key, const std::vector<Named>& named) {
    for (const Named& library : named)
        if (key == std::to_string(library.id) || lower(key) == lower(library.name))
            return library.name;
    return "";
}

// Adds the file's records: the file itself, or the members of a shared JSON record.
inline void add_records(const std::string& path, const std::vector<Named>& named, Records& found) {
    const std::string bytes = vantoria_test::read_file(path);
    std::string owner = file_owner(path, named);
    if (owner.empty() && path.ends_with(".json")) {
        Json shared = Json::parse(bytes, nullptr, false);
        if (shared.is_object()) {
            for (const auto& [key, value] : shared.items())
                found[path + "#" + key] = {member_owner(key, named), digest(value.dump())};
            return;
        }
        if (shared.is_array()) {
            for (const Json& value : shared)
                found[path + "#" + value.dump()] = {member_owner(value.dump(), named), "listed"};
            return;
        }
    }
    found[path] = {owner, digest(bytes)};
}

// Every record below the record folders, without following links.
inline Records records_of(const std::vector<Named>& named) {
    namespace fs = std::filesystem;
    Records found;
    const auto options = fs::directory_options::skip_permission_denied;
    for (const std::string& top : record_tops) {
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(top, options, error); it != fs::end(it);
             it.increment(error)) {
            const std::string path = it->path();
            if (it->is_symlink())
                found[path] = {file_owner(path, named), "link"};
            else if (it->is_regular_file())
                add_records(path, named, found);
        }
    }
    return found;
}

// The records that changed between two snapshots and may not have: every other library's, and
// a backup of the user's instruments once it was made. "" for the commands of no library (the
// user's own acts and the page's state).
inline std::vector<std::string> records_changed(const Records& before, const Records& after,
                                                const std::string& commanded) {
    std::vector<std::string> changed;
    const auto kept = [&](const std::string& key, const Record& record) {
        if (!record.owner.empty()) return record.owner == commanded;
        return key.find("/nki-backups/") == std::string::npos;
    };
    for (const auto& [key, record] : before) {
        const auto now = after.find(key);
        if (now != after.end() && now->second == record) continue;
        if (kept(key, record) && (now == after.end() || kept(key, now->second))) continue;
        changed.push_back(key + " (" + (record.owner.empty() ? "no library" : record.owner) +
                          "'s) " + (now == after.end() ? "gone" : "changed"));
    }
    for (const auto& [key, record] : after)
        if (!before.contains(key) && !record.owner.empty() && record.owner != commanded)
            changed.push_back(key + " (" + record.owner + "'s) appeared");
    return changed;
}

}  // namespace vantoria_test::journey
