// Whatever the central service answers, reading the reply ends in a document, a block or a
// failure text, never in a fault; a refusal always has a text to show (an "error" text that is
// empty or only white space falls back to the generic one); a document read is shallow enough to be
// copied, compared and written again (as the account state taken from it is).
//
// Input: one byte choosing the status, the content type, the offset header, a cut body and the
// kind of request; then the X-VT-Offset value up to the first line feed; then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/json/json.hpp"
#include "desktop/src/central/client.hpp"

using namespace vantoria_desktop::central;
using vantoria_core::json::Json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t shape = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t line_end = rest.find('\n');
    std::string offset(line_end == std::string_view::npos ? "" : rest.substr(0, line_end));
    std::string body(line_end == std::string_view::npos ? rest : rest.substr(line_end + 1));

    static constexpr long statuses[] = {200, 206, 302, 401, 403, 500, 0, 404};
    HttpReply reply;
    reply.head.status = statuses[shape & 7];
    reply.head.headers = {
        {"Content-Type", shape & 8 ? "application/octet-stream" : "application/json"}};
    if (shape & 16) reply.head.headers.emplace_back("X-VT-Offset", offset);
    reply.body = std::move(body);
    reply.body_complete = !(shape & 32);
    Json request = shape & 64 ? Json{{"op", "chunk"}, {"encoding", "binary"}}
                              : Json{{"op", "login"}, {"language", "pt"}};

    auto read = read_reply(request, std::move(reply));
    if (!read) {
        if (read.error().text().empty()) __builtin_trap();
        return 0;
    }
    const Json& document = read->content.document;
    if (read->status != 200 &&
        vantoria_core::encoding::trim_white_space(refusal_in(document).text()).empty())
        __builtin_trap();
    Json copy = document;
    if (copy != document) __builtin_trap();
    if (!parse_outside(vantoria_core::json::dump(copy), reply_values(request))) __builtin_trap();
    return 0;
}
