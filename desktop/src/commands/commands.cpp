/*
 * Turns the command table into JavaScript constants and splices them into the page's script.
 * page_block builds the text in table order, and with_page_block puts it in place of the old
 * block, leaving the text around it as it was. check_page compares the result byte for byte, so
 * even a reworded generated comment means rewriting the script's block.
 */
#include "desktop/src/commands/commands.hpp"

#include <string>

namespace vantoria_desktop::commands {

namespace {

// Only the quote and the backslash are escaped (it's becomes 'it\'s'), so the text must hold no
// line break.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

template <class Picks>
std::string list(std::string_view name, Picks picks) {
    std::string line = "const " + std::string(name) + " = [";
    bool first = true;
    for (const Command& command : table) {
        if (!picks(command)) continue;
        line += (first ? "" : ", ") + quoted(command.name);
        first = false;
    }
    return line + "];\n";
}

std::string failures() {
    std::string text = "const FAILURE = {\n";
    for (const Command& command : table) {
        if (!is_job(command.kind)) continue;
        // The name becomes a bare object key, so it must read as a JavaScript identifier.
        text += "  " + std::string(command.name) + ": [" + quoted(command.failure_title) + ", " +
                (command.failure_hint.empty() ? "null" : quoted(command.failure_hint)) + "],\n";
    }
    // Each row ends in a comma and a line break, so the comma is second from the end; this relies
    // on the table holding at least one job.
    text.erase(text.size() - 2, 1);  // the last comma
    return text + "};\n";
}

}  // namespace

std::string page_block() {
    return std::string(page_block_first) + "\n" +
           "// The installation jobs: the dock offers to discard what they downloaded.\n" +
           list("INSTALLATION_JOBS",
                [](const Command& c) { return c.kind == Kind::installation_job; }) +
           "// The jobs on one library, the installation jobs among them.\n" +
           list("LIBRARY_JOBS", [](const Command& c) { return is_job(c.kind); }) +
           "// The sign-in steps, the sign-out and what the main thread serves (the purchase "
           "link):\n"
           "// their errors answer the form or the line where they were asked, never a running "
           "job's dock.\n" +
           list("ACCOUNT_STEPS",
                [](const Command& c) {
                    return c.kind == Kind::sign_in_step || c.kind == Kind::main_thread;
                }) +
           "// The dock's title for a failed job and the line under it (null: the button that "
           "tries again).\n" +
           failures() + std::string(page_block_last) + "\n";
}

std::optional<std::string> with_page_block(std::string_view script) {
    const size_t first = script.find(page_block_first);
    // The marker must open a line, and only its first occurrence is tried.
    if (first == std::string_view::npos || (first > 0 && script[first - 1] != '\n'))
        return std::nullopt;
    const size_t last = script.find(page_block_last, first);
    if (last == std::string_view::npos) return std::nullopt;
    const size_t end = script.find('\n', last);
    if (end == std::string_view::npos) return std::nullopt;
    // page_block ends with its own line break, so the old one at `end` is skipped.
    return std::string(script.substr(0, first)) + page_block() +
           std::string(script.substr(end + 1));
}

}  // namespace vantoria_desktop::commands
