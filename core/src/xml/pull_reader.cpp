/*
 * Cuts XML text into events in a single forward pass without copying: the views in an event point
 * into the input. next() looks at the character at pos_ and returns text or a reference itself, or
 * leaves "<" to markup(), which tells the constructs apart by their prefix and ends in tag() or
 * end_tag(). Those two share open_, the stack of element names still waiting for their end tag.
 * pos_ moves only once a piece is accepted, so calling next() again after an error gives the same
 * error.
 */
#include "core/src/xml/pull_reader.hpp"

#include <string>

namespace vantoria_core::xml {

namespace {

bool is_markup_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Only `text` is folded, and only its ASCII letters, so `prefix` must be given in upper case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (a != prefix[i]) return false;
    }
    return true;
}

}  // namespace

PullReader::PullReader(std::string_view input) : input_(input) {
    // start_ moves along with pos_, so that an XML declaration right after the mark still counts
    // as opening the document.
    if (input_.starts_with("\xEF\xBB\xBF")) start_ = pos_ = 3;
}

static std::unexpected<vantoria_core::Error> malformed(size_t at) {
    return fail("malformed XML at byte " + std::to_string(at));
}

Result<Event> PullReader::next() {
    // Further calls keep returning `end`, as pos_ stays where it is.
    if (pos_ >= input_.size()) return Event{.kind = Event::Kind::end};
    char c = input_[pos_];
    if (c == '<') return markup();
    if (c == '&') {
        size_t close = input_.find(';', pos_ + 1);
        // Refuses "&" with no ";" after it and the empty "&;". For "&amp;" at 0, close is 4, the
        // name is the 3 bytes from 1, and reading goes on at 5.
        if (close == std::string_view::npos || close == pos_ + 1) return malformed(pos_);
        std::string_view name = input_.substr(pos_ + 1, close - pos_ - 1);
        // The ";" found may belong to later text, as in "a & b;"; a space or markup character
        // before it shows that.
        for (char n : name)
            if (is_markup_space(n) || n == '<' || n == '&') return malformed(pos_);
        pos_ = close + 1;
        return Event{.kind = Event::Kind::reference, .text = name};
    }
    // The current character is neither "<" nor "&", so the text holds at least one byte and the
    // reader always advances.
    size_t stop = input_.find_first_of("<&", pos_);
    if (stop == std::string_view::npos) stop = input_.size();
    Event event{.kind = Event::Kind::text, .text = input_.substr(pos_, stop - pos_)};
    pos_ = stop;
    return event;
}

Result<Event> PullReader::markup() {
    std::string_view rest = input_.substr(pos_);
    // Offsets are relative to `rest`. The search starts behind the opening, so its characters
    // cannot serve as the terminator too: "<!-->" is not a finished comment.
    auto until = [&](size_t content_start, std::string_view terminator,
                     Event::Kind kind) -> Result<Event> {
        size_t close = rest.find(terminator, content_start);
        if (close == std::string_view::npos) return malformed(pos_);
        Event event{.kind = kind, .text = rest.substr(content_start, close - content_start)};
        pos_ += close + terminator.size();
        return event;
    };
    // Comments and CDATA sections also begin with "<!", so they must be tested before the general
    // case below.
    if (rest.starts_with("<!--")) return until(4, "-->", Event::Kind::comment);
    if (rest.starts_with("<![CDATA[")) return until(9, "]]>", Event::Kind::cdata);
    if (rest.starts_with("<!")) {
        if (!starts_with_ignoring_case(rest.substr(2), "DOCTYPE")) return malformed(pos_);
        // The declaration ends at the first ">" outside quotes and outside its internal subset.
        char quote = 0;
        int brackets = 0;
        // Index 9 is just past "<!DOCTYPE". The event's text starts at 2 and so includes that
        // word: "<!DOCTYPE a>" gives "DOCTYPE a".
        for (size_t i = 9; i < rest.size(); ++i) {
            char c = rest[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                pos_ += i + 1;
                return Event{.kind = Event::Kind::doctype, .text = rest.substr(2, i - 2)};
            }
        }
        return malformed(pos_);
    }
    if (rest.starts_with("<?")) {
        size_t target_end = 2;
        while (target_end < rest.size() && !is_markup_space(rest[target_end]) &&
               rest[target_end] != '?')
            ++target_end;
        // The whole target is compared, so "<?xml-stylesheet ...?>" is an ordinary instruction.
        // The target stays at the front of the event's text.
        bool declaration = rest.substr(2, target_end - 2) == "xml";
        // The XML declaration may only open the document.
        if (declaration && pos_ != start_) return malformed(pos_);
        return until(2, "?>", declaration ? Event::Kind::declaration : Event::Kind::instruction);
    }
    if (rest.starts_with("</")) return end_tag();
    return tag();
}

// Names are never empty and never contain "<", which end_tag relies on to refuse "</>" and
// "</a<b>" by mere comparison.
Result<Event> PullReader::tag() {
    size_t start = pos_ + 1;
    size_t name_end = start;
    while (name_end < input_.size() && !is_markup_space(input_[name_end]) &&
           input_[name_end] != '/' && input_[name_end] != '>' && input_[name_end] != '<')
        ++name_end;
    if (name_end == start) return malformed(pos_);
    // The tag ends at the first ">" outside a quoted attribute value; "<" may stand neither
    // inside nor outside a value.
    char quote = 0;
    size_t close = name_end;
    for (; close < input_.size(); ++close) {
        char c = input_[close];
        if (c == '<') return malformed(pos_);
        if (quote) {
            // Only the quote that opened the value closes it, so a value in double quotes may hold
            // apostrophes and ">".
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (close >= input_.size()) return malformed(pos_);
    Event event{.kind = Event::Kind::start_tag, .name = input_.substr(start, name_end - start)};
    std::string_view content = input_.substr(name_end, close - name_end);
    // The slash counts only right before ">": in <a b="x/"> the content ends with a quote. A
    // self-closing element is not pushed, since no end tag will come to pop it.
    if (content.ends_with('/')) {
        event.self_closing = true;
        content.remove_suffix(1);
    } else {
        open_.push_back(event.name);
    }
    event.attributes = content;
    pos_ = close + 1;
    return event;
}

// Allows white space between the name and ">", but not before the name. The name must equal the
// innermost open one byte for byte, case included.
Result<Event> PullReader::end_tag() {
    size_t start = pos_ + 2;
    size_t name_end = start;
    while (name_end < input_.size() && !is_markup_space(input_[name_end]) &&
           input_[name_end] != '>')
        ++name_end;
    size_t close = name_end;
    while (close < input_.size() && is_markup_space(input_[close]))
        ++close;
    if (close >= input_.size() || input_[close] != '>') return malformed(pos_);
    std::string_view name = input_.substr(start, name_end - start);
    if (open_.empty() || open_.back() != name) return malformed(pos_);
    open_.pop_back();
    pos_ = close + 1;
    return Event{.kind = Event::Kind::end_tag, .name = name};
}

}  // namespace vantoria_core::xml
