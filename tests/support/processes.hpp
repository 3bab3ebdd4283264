#pragma once
// The machine's process table as /proc shows it, for tests that wait on or look for the
// processes a run starts.
#include <sys/types.h>

#include <map>
#include <string>

namespace vantoria_test {

struct Process {
    pid_t parent = 0;
    // The kernel's name of the command: the program's file name cut to 15 characters.
    std::string name;
};

// Every process readable now, by id; one that ends while it is read is left out.
std::map<pid_t, Process> process_table();

// Whether `pid` lies below `ancestor` in the table: `ancestor` is its parent, or its parent's,
// and so on up to the first process.
bool descends_from(const std::map<pid_t, Process>& table, pid_t pid, pid_t ancestor);

}  // namespace vantoria_test
