#pragma once
// A small XML pull reader: the markup of a text as a sequence of events, one call at a time.
// It checks the structure of the markup (tags close in order, comments, CDATA sections and
// references end) and nothing else: names and character data are passed on as they stand,
// attributes come as their raw text, references are named but not resolved.
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_core::xml {

using vantoria_core::Result;

struct Event {
    enum class Kind {
        start_tag,    // name, attributes; self_closing for "<a/>"
        end_tag,      // name
        text,         // text: character data between markup, references cut out
        cdata,        // text: the section's content
        reference,    // text: the name between "&" and ";" ("amp", "#65", "#x41")
        comment,      // text: the content
        declaration,  // the XML declaration "<?xml ...?>"
        instruction,  // any other processing instruction
        doctype,      // a document type declaration
        end,          // the end of the input
    };
    Kind kind = Kind::end;
    std::string_view name{};
    std::string_view attributes{};  // everything between the name and ">" or "/>"
    std::string_view text{};
    bool self_closing = false;
};

// Reads `input` (which must outlive the reader). A UTF-8 byte-order mark at the very start is
// skipped. Every malformed piece of markup is an error (also "<" inside an attribute value and
// an XML declaration anywhere but at the start); the input may end with elements still
// open (the caller sees `end` and decides).
class PullReader {
  public:
    explicit PullReader(std::string_view input);
    Result<Event> next();

  private:
    Result<Event> markup();
    Result<Event> tag();
    Result<Event> end_tag();

    std::string_view input_;
    size_t start_ = 0;  // where the document begins, after a byte-order mark
    size_t pos_ = 0;
    std::vector<std::string_view> open_;
};

}  // namespace vantoria_core::xml
