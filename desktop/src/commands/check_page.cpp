// The build's check of the page's commands: ui/app/commands.js must hold the block that the table
// of commands makes, so that the page and the native side never disagree on a command.
//
//   check_page --check ui/app/commands.js   exit 1, saying how to mend it, when the block differs
//   check_page --write ui/app/commands.js   rewrite the block from the table
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "desktop/src/commands/commands.hpp"

namespace {

using vantoria_desktop::commands::with_page_block;

// The first line where two texts part, counted from 1.
size_t first_different_line(const std::string& a, const std::string& b) {
    size_t line = 1;
    for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') ++line;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "--check" && mode != "--write") {
        std::cerr << "usage: check_page --check|--write <ui/app/commands.js>\n";
        return 2;
    }
    const std::string path = argv[2];
    std::ifstream in(path, std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string script = read.str();
    auto expected = with_page_block(script);
    if (!in || !expected) {
        std::cerr << path << ": no block of the page's commands (a line \""
                  << vantoria_desktop::commands::page_block_first << "\" up to \""
                  << vantoria_desktop::commands::page_block_last << "\")\n";
        return 1;
    }
    if (mode == "--write") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << *expected;
        return 0;
    }
    if (*expected == script) return 0;
    std::cerr << path << ":" << first_different_line(script, *expected)
              << ": the page's commands differ from desktop/src/commands/commands.hpp: run "
              << argv[0] << " --write " << path << "\n";
    return 1;
}
