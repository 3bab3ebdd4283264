/*
 * Takes one snapshot of /proc into a map from process id to parent and command name; the ancestry
 * check then climbs the parents within that map and does not read /proc again.
 */
#include "tests/support/processes.hpp"

#include <filesystem>
#include <fstream>

namespace vantoria_test {

std::map<pid_t, Process> process_table() {
    std::map<pid_t, Process> table;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Folders of processes have all-digit names; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process may end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line)) continue;
        // "<pid> (<name>) <state> <ppid> ...": the name may hold spaces and parentheses.
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Counting from the last ")" skips ") S ", so in "42 (a) b) S 7 1" the number read is 7,
        // and the name is "a) b".
        table[std::stoi(name)] = {std::stoi(line.substr(close + 4)),
                                  line.substr(open + 1, close - open - 1)};
    }
    return table;
}

bool descends_from(const std::map<pid_t, Process>& table, pid_t pid, pid_t ancestor) {
    // The climb ends at an id missing from the table or at a parent of 1 or 0, so the first
    // process is not matched as an ancestor.
    for (auto at = table.find(pid); at != table.end() && at->second.parent > 1;
         at = table.find(at->second.parent))
        if (at->second.parent == ancestor) return true;
    return false;
}

}  // namespace vantoria_test
