#include "core/src/registration/product_hints.hpp"

#include <memory>
#include <set>
#include <vector>

#include "core/src/encoding/utf8.hpp"
#include "core/src/registration/metadata.hpp"
#include "core/src/xml/pull_reader.hpp"

namespace vantoria_core::registration {

namespace {

using encoding::is_white_space;
using xml::Event;

constexpr size_t element_limit = 100'000;
constexpr size_t depth_limit = 64;
constexpr size_t field_limit = 4'096;

constexpr std::string_view block_open = "<ProductHints";
constexpr std::string_view block_close = "</ProductHints>";
constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The position of the first "<ProductHints" followed by ">" or a white-space character at or
// after `from`, or npos.
size_t find_block_start(std::string_view bytes, size_t from) {
    for (size_t at = bytes.find(block_open, from); at != std::string_view::npos;
         at = bytes.find(block_open, at + 1)) {
        size_t after = at + block_open.size();
        if (after >= bytes.size()) return std::string_view::npos;
        if (bytes[after] == '>') return at;
        size_t pos = after;
        char32_t c = encoding::next_code_point(bytes, pos);
        if (c != encoding::replacement_character && is_white_space(c)) return at;
    }
    return std::string_view::npos;
}

bool is_blank(std::string_view line) {
    return encoding::trim_white_space(line).empty();
}

// Line breaks become single line feeds and blank lines go; every other line stays as it is.
std::string normalise(std::string_view block) {
    std::string unified;
    for (size_t i = 0; i < block.size(); ++i) {
        if (block[i] != '\r') {
            unified += block[i];
        } else {
            unified += '\n';
            if (i + 1 < block.size() && block[i + 1] == '\n') ++i;
        }
    }
    std::string out;
    std::string_view rest = unified;
    while (true) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!is_blank(line)) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

struct Node {
    std::string name;
    std::string text;
    std::vector<Node> children;
};

bool is_markup_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Attributes are checked for form and uniqueness, and namespaces refused; values are not used.
Result<void> check_attributes(std::string_view raw) {
    constexpr const char* bad = "Atributo XML inválido";
    std::set<std::string_view> seen;
    size_t pos = 0;
    while (true) {
        size_t space_start = pos;
        while (pos < raw.size() && is_markup_space(raw[pos]))
            ++pos;
        if (pos == raw.size()) return {};
        if (pos == space_start) return fail(bad);
        size_t name_start = pos;
        while (pos < raw.size() && !is_markup_space(raw[pos]) &&
               std::string_view("=\"'<>/").find(raw[pos]) == std::string_view::npos)
            ++pos;
        std::string_view name = raw.substr(name_start, pos - name_start);
        if (name.empty()) return fail(bad);
        while (pos < raw.size() && is_markup_space(raw[pos]))
            ++pos;
        if (pos == raw.size() || raw[pos] != '=') return fail(bad);
        ++pos;
        while (pos < raw.size() && is_markup_space(raw[pos]))
            ++pos;
        if (pos == raw.size() || (raw[pos] != '"' && raw[pos] != '\'')) return fail(bad);
        size_t close = raw.find(raw[pos], pos + 1);
        if (close == std::string_view::npos) return fail(bad);
        pos = close + 1;
        if (name.starts_with("xmlns")) return fail("Namespace XML não suportado");
        if (!seen.insert(name).second) return fail(bad);
    }
}

// The characters a reference stands for: the five predefined entities and character
// references to any scalar value but 0.
Result<std::string> resolve(std::string_view name) {
    constexpr const char* refused = "Entidade XML não permitida";
    if (name == "amp") return std::string("&");
    if (name == "lt") return std::string("<");
    if (name == "gt") return std::string(">");
    if (name == "apos") return std::string("'");
    if (name == "quot") return std::string("\"");
    if (!name.starts_with('#')) return fail(refused);
    std::string_view digits = name.substr(1);
    unsigned base = 10;
    if (digits.starts_with('x')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fail(refused);
    uint32_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return fail(refused);
        value = value * base + static_cast<uint32_t>(digit);
        if (value > 0x10FFFF) return fail(refused);
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return fail(refused);
    std::string out;
    encoding::append_utf8(out, value);
    return out;
}

// Builds the element tree event by event.
class TreeBuilder {
  public:
    Result<void> start(const Event& event) {
        if (event.name.find(':') != std::string_view::npos)
            return fail("Namespace XML não suportado");
        TRY(check_attributes(event.attributes));
        if (++elements_ > element_limit || open_.size() >= depth_limit)
            return fail("XML excede os limites estruturais");
        open_.push_back(Node{std::string(event.name), {}, {}});
        if (event.self_closing) TRY(finish());
        return {};
    }

    // Closes the innermost open element.
    Result<void> finish() {
        Node done = std::move(open_.back());
        open_.pop_back();
        if (!open_.empty()) {
            open_.back().children.push_back(std::move(done));
            return {};
        }
        if (root_) return fail("Múltiplos elementos XML");
        root_ = std::make_unique<Node>(std::move(done));
        return {};
    }

    Result<void> text(std::string_view text) {
        if (!open_.empty()) {
            open_.back().text += text;
            return {};
        }
        if (!is_blank(text)) return fail("Texto fora da raiz XML");
        return {};
    }

    Result<void> cdata(std::string_view content) {
        if (open_.empty()) return fail("Texto fora da raiz XML");
        open_.back().text += content;
        return {};
    }

    Result<void> reference(std::string_view name) {
        std::string resolved = TRY(resolve(name));
        if (open_.empty()) return fail("Entidade fora da raiz XML");
        open_.back().text += resolved;
        return {};
    }

    Result<const Node*> root() const {
        if (!open_.empty()) return fail("XML incompleto");
        if (!root_) return fail("XML vazio");
        return root_.get();
    }

  private:
    std::vector<Node> open_;
    std::unique_ptr<Node> root_;
    size_t elements_ = 0;
};

// Every element of the subtree named `name`, the node itself first, in document order.
void descendants(const Node& node, std::string_view name, std::vector<const Node*>& found) {
    if (node.name == name) found.push_back(&node);
    for (const Node& child : node.children)
        descendants(child, name, found);
}

// The trimmed text of the one leaf element `name` below the Product; an empty text (which no
// present field can have) when an optional field is absent.
Result<std::string> field(const Node& product, const std::string& name, bool optional) {
    std::vector<const Node*> found;
    descendants(product, name, found);
    if (found.empty() && optional) return std::string();
    if (found.size() != 1 || !found.front()->children.empty())
        return fail("Campo NICNT ausente ou ambíguo: " + name);
    std::string_view value = encoding::trim_white_space(found.front()->text);
    size_t characters = 0;
    for (size_t pos = 0; pos < value.size(); ++characters) {
        if (encoding::next_code_point(value, pos) < 0x20)
            return fail("Campo NICNT inválido: " + name);
    }
    if (characters == 0 || characters > field_limit) return fail("Campo NICNT inválido: " + name);
    return std::string(value);
}

Result<Hints> read_hints(const Node& root) {
    if (root.name != "ProductHints") return fail("Raiz ProductHints ausente");
    const Node* product = nullptr;
    for (const Node& child : root.children) {
        if (child.name != "Product") continue;
        if (product) return fail("ProductHints precisa conter um Product.");
        product = &child;
    }
    if (!product) return fail("ProductHints precisa conter um Product.");
    Hints hints;
    hints.name = TRY(field(*product, "Name", false));
    TRY(validate_name(hints.name));
    std::string version = TRY(field(*product, "ContentVersion", true));
    if (!version.empty()) {
        TRY(validate_version(version));
        hints.content_version = std::move(version);
    }
    hints.hu = TRY(field(*product, "HU", false));
    hints.jdx = TRY(field(*product, "JDX", false));
    return hints;
}

}  // namespace

Result<std::string> extract(std::string_view nicnt) {
    if (nicnt.size() > nicnt_limit) return fail("NICNT excede o limite");
    size_t start = find_block_start(nicnt, 0);
    if (start == std::string_view::npos) return fail("ProductHints não encontrado no NICNT.");
    size_t close = nicnt.find(block_close, start);
    if (close == std::string_view::npos) return fail("ProductHints incompleto");
    size_t end = close + block_close.size();
    if (find_block_start(nicnt, end) != std::string_view::npos)
        return fail("Múltiplos blocos ProductHints");
    std::string_view block = nicnt.substr(start, end - start);
    if (!encoding::is_valid_utf8(block)) return fail("XML não está em UTF-8");
    TRY(parse(block));
    return std::string(declaration) + "\n" + normalise(block) + "\n";
}

Result<Hints> parse(std::string_view text) {
    if (text.size() > nicnt_limit) return fail("XML excede o limite");
    xml::PullReader reader(text);
    TreeBuilder tree;
    while (true) {
        auto event = reader.next();
        if (!event) return fail("XML ProductHints inválido");
        switch (event->kind) {
            case Event::Kind::start_tag:
                TRY(tree.start(*event));
                break;
            case Event::Kind::end_tag:
                TRY(tree.finish());
                break;
            case Event::Kind::text:
                TRY(tree.text(event->text));
                break;
            case Event::Kind::cdata:
                TRY(tree.cdata(event->text));
                break;
            case Event::Kind::reference:
                TRY(tree.reference(event->text));
                break;
            case Event::Kind::doctype:
                return fail("Declarações externas não são permitidas");
            case Event::Kind::comment:
            case Event::Kind::declaration:
            case Event::Kind::instruction:
                break;
            case Event::Kind::end:
                return read_hints(*TRY(tree.root()));
        }
    }
}

}  // namespace vantoria_core::registration
