#include "privileged/kontakt/preferences.hpp"

#include <limits>

#include "core/src/encoding/utf8.hpp"
#include "core/src/result/messages.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/files.hpp"

namespace vantoria_privileged::kontakt {

namespace {

namespace plist = vantoria_desktop::platform::plist;
using vantoria_core::fail;
using vantoria_core::json::Json;
using vantoria_desktop::diagnostics::Diagnostic;

enum Check : uint16_t {
    path_check = 1,
    write_key = 2,
    convert = 3,
    read_back = 4,
    binary_form = 5,
    parse_list = 6,
    top_level = 7,
    key_present = 8,
    typed_value = 9,
    tool_read = 10,
    tool_text = 11,
};

// The text the tool is given for a value, and the text its read is compared with.
std::string value_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return vantoria_core::json::dump(value);
}

// A whole number within the signed 64-bit range, if the value is one.
std::optional<int64_t> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d == static_cast<double>(static_cast<int64_t>(d)) && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

Result<void> write_entry(plist::Tool& tool, const std::string& path, const PreferenceEntry& entry) {
    if (entry.value.is_string())
        return tool.write_string(path, entry.key, entry.value.get<std::string>());
    auto number = whole_number(entry.value);
    if (!number) return fail("Valor inteiro inválido");
    return tool.write_integer(path, entry.key, *number);
}

bool stored_matches(const plist::Value& stored, const Json& wanted) {
    if (wanted.is_string())
        return stored.kind == plist::Value::Kind::string &&
               stored.text == wanted.get<std::string>();
    return stored.number == whole_number(wanted);
}

}  // namespace

uint16_t preferences_area(const std::string& path) {
    if (path == "/Library" || path.starts_with("/Library/")) return 104;
    std::string text = vantoria_core::encoding::utf8_lossy(path);
    if (text.size() >= 15 && text.ends_with("Kontakt 7.plist")) return 114;
    if (text.size() >= 15 && text.ends_with("Kontakt 8.plist")) return 115;
    return 113;
}

Result<void> preferences(const std::string& path, const std::vector<PreferenceEntry>& entries) {
    return preferences(path, entries, plist::system_tool());
}

Result<void> preferences(const std::string& path, const std::vector<PreferenceEntry>& entries,
                         plist::Tool& tool) {
    const uint16_t area = preferences_area(path);
    auto whole = [&](uint16_t check) { return Diagnostic{area, 0, check}; };
    auto key = [&](size_t i, uint16_t check) { return Diagnostic{area, i + 1, check}; };

    TRY(whole(path_check).diagnostic(safe(path, true)));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!vantoria_core::encoding::is_valid_utf8(path))
            return fail(vantoria_core::messages::invalid_path);
        TRY(key(i, write_key).diagnostic(write_entry(tool, path, entries[i])));
    }
    TRY(whole(convert).diagnostic(tool.convert_binary(path)));
    std::string bytes = TRY(whole(read_back).diagnostic(read(path, preferences_limit)));
    if (!bytes.starts_with("bplist00"))
        return fail(vantoria_desktop::diagnostics::support(area, 0, binary_form));
    // Read in place: g++ 12 takes a move of the document out of its Result for a read of
    // uninitialised memory.
    const auto parsed = plist::parse(bytes);
    if (!parsed) return fail(vantoria_desktop::diagnostics::support(area, 0, parse_list));
    const plist::Document& list = *parsed;
    if (!list.dictionary) return fail(vantoria_desktop::diagnostics::support(area, 0, top_level));

    for (size_t i = 0; i < entries.size(); ++i) {
        const PreferenceEntry& entry = entries[i];
        auto stored = list.entries.find(entry.key);
        if (stored == list.entries.end())
            return fail(vantoria_desktop::diagnostics::support(area, i + 1, key_present));
        if (!stored_matches(stored->second, entry.value))
            return fail(vantoria_desktop::diagnostics::support(area, i + 1, typed_value));
        std::string shown = TRY(key(i, tool_read).diagnostic(tool.read(path, entry.key)));
        std::string trimmed(
            vantoria_core::encoding::trim_white_space(vantoria_core::encoding::utf8_lossy(shown)));
        if (trimmed != value_text(entry.value))
            return fail(vantoria_desktop::diagnostics::support(area, i + 1, tool_text));
    }
    return {};
}

}  // namespace vantoria_privileged::kontakt
