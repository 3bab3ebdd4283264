#include "core/src/registration/metadata.hpp"

#include <array>

#include "core/src/encoding/utf8.hpp"
#include "core/src/registration/product_hints.hpp"

namespace vantoria_core::registration {

namespace {

constexpr size_t name_limit = 180;
constexpr size_t library_limit = 32'760;
constexpr size_t json_depth_limit = 64;

constexpr const char* bad_name = "Nome da biblioteca inválido no NICNT.";
constexpr const char* bad_version = "Versão do conteúdo inválida";
constexpr const char* inconsistent = "Metadados inconsistentes com o NICNT";
constexpr const char* bad_library = "Caminho da biblioteca inválido";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM1-9 or LPT1-9 in any letter case, alone or before a full stop.
bool is_reserved_device_name(std::string_view name) {
    size_t stem = name.find('.');
    std::string upper;
    for (char c : name.substr(0, stem))
        upper += ascii_upper(c);
    for (const char* plain : {"CON", "PRN", "AUX", "NUL"})
        if (upper == plain) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

Result<void> validate_name(std::string_view name) {
    using encoding::is_white_space;
    if (name.empty() || name.size() > name_limit) return fail(bad_name);
    std::u32string points;
    for (size_t pos = 0; pos < name.size();)
        points += encoding::next_code_point(name, pos);
    if (is_white_space(points.front()) || is_white_space(points.back())) return fail(bad_name);
    if (points.back() == U'.') return fail(bad_name);
    for (char32_t c : points) {
        if (std::u32string_view(U"/\\*:?\"<>|").find(c) != std::u32string_view::npos)
            return fail(bad_name);
        if (is_control(c)) return fail(bad_name);
    }
    if (is_reserved_device_name(name)) return fail(bad_name);
    return {};
}

Result<void> validate_version(std::string_view version) {
    size_t pos = 0;
    auto digits = [&] {
        size_t start = pos;
        while (pos < version.size() && is_digit(version[pos]))
            ++pos;
        return pos > start;
    };
    if (!digits()) return fail(bad_version);
    for (int group = 0; group < 3; ++group) {
        if (pos + 1 >= version.size() || version[pos] != '.' || !is_digit(version[pos + 1])) break;
        ++pos;
        digits();
    }
    if (pos == version.size()) return {};
    if (version[pos] != '-' && version[pos] != '+') return fail(bad_version);
    std::string_view tail = version.substr(pos + 1);
    if (tail.empty()) return fail(bad_version);
    for (char c : tail) {
        bool allowed =
            is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
        if (!allowed) return fail(bad_version);
    }
    return {};
}

Result<void> Metadata::validate() const {
    Hints hints = TRY(parse(xml));
    if (hints.name != name || hints.hu != hu || hints.jdx != jdx) return fail(inconsistent);
    if (hints.content_version && *hints.content_version != contentVersion)
        return fail(inconsistent);
    TRY(validate_version(contentVersion));
    if (library.empty() || library.size() > library_limit ||
        library.find('\0') != std::string::npos)
        return fail(bad_library);
    return {};
}

json::Json to_json(const Metadata& record) {
    return json::Json{{"name", record.name},       {"hu", record.hu},
                      {"jdx", record.jdx},         {"xml", record.xml},
                      {"library", record.library}, {"contentVersion", record.contentVersion},
                      {"hfs", record.hfs}};
}

Result<Metadata> from_json(const json::Json& value) {
    if (!value.is_object()) return fail("invalid type: expected a registration object");
    Metadata record;
    struct Field {
        const char* key;
        std::string* into;
        bool required;
    };
    const std::array<Field, 7> fields{{{"name", &record.name, true},
                                       {"hu", &record.hu, true},
                                       {"jdx", &record.jdx, true},
                                       {"xml", &record.xml, true},
                                       {"library", &record.library, true},
                                       {"contentVersion", &record.contentVersion, true},
                                       {"hfs", &record.hfs, false}}};
    for (const Field& field : fields) {
        auto found = value.find(field.key);
        if (found == value.end()) {
            if (field.required) return fail(std::string("missing field `") + field.key + "`");
            continue;
        }
        if (!found->is_string())
            return fail(std::string("invalid type for `") + field.key + "`: expected a string");
        *field.into = found->get<std::string>();
    }
    return record;
}

Result<Metadata> read_json(std::string_view text) {
    return from_json(TRY(json::parse_strict(text, json_depth_limit)));
}

}  // namespace vantoria_core::registration
