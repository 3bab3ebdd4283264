#include "privileged/kontakt/hfs.hpp"

#include "core/src/encoding/utf8.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/result/messages.hpp"

namespace vantoria_privileged::kontakt {
namespace {

using vantoria_core::fail;

constexpr const char* conversion_failed = "Conversão HFS falhou.";

// The converted text must fit, with its terminating NUL, in a buffer of this size.
constexpr size_t text_buffer = 131'072;

void append_name(std::string& out, std::string_view name) {
    for (char c : name)
        out += c == ':' ? '/' : c;
    out += ':';
}

}  // namespace

Result<std::string> hfs(std::string_view folder, std::string_view startup_volume) {
    if (folder.find('\0') != std::string_view::npos)
        return fail(vantoria_core::messages::invalid_hfs_path_sentence);
    namespace paths = vantoria_core::paths;
    const paths::Components parts = paths::components(folder);
    if (!parts.absolute || paths::has_dot_segment(folder, paths::DotSegments::parent))
        return fail(vantoria_core::messages::invalid_hfs_path_sentence);

    std::string text;
    size_t first = 0;
    if (parts.names.size() >= 2 && parts.names[0] == "Volumes") {
        first = 1;  // the volume's own name leads
    } else {
        append_name(text, startup_volume);
    }
    for (size_t i = first; i < parts.names.size(); ++i)
        append_name(text, parts.names[i]);

    if (text.size() >= text_buffer) return fail(conversion_failed);
    if (!vantoria_core::encoding::is_valid_utf8(text))
        return fail(vantoria_core::messages::invalid_hfs_path);
    while (text.ends_with(':'))
        text.pop_back();
    return text + ":";
}

std::vector<std::string> hfs_candidates(std::string_view text) {
    while (text.ends_with(':'))
        text.remove_suffix(1);
    std::vector<std::string_view> pieces;
    size_t pos = 0;
    for (;;) {
        size_t colon = text.find(':', pos);
        pieces.push_back(text.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    if (pieces.size() < 2) return {};

    std::string volume_form = "/Volumes";
    std::string root_form;
    for (size_t i = 0; i < pieces.size(); ++i) {
        volume_form += "/" + std::string(pieces[i]);
        if (i > 0) root_form += "/" + std::string(pieces[i]);
    }
    return {volume_form, root_form};
}

}  // namespace vantoria_privileged::kontakt
