#pragma once
// Runs a system tool directly (no shell) and returns what it printed.
#include <string>
#include <vector>

#include "core/src/result/result.hpp"

namespace vantoria_desktop::kontakt {

using vantoria_core::Result;

// Starts `program` (an absolute path) with `arguments`, standard input empty, and waits for it.
// Exit status 0 gives its standard output bytes unchanged; standard error is discarded.
Result<std::string> command(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace vantoria_desktop::kontakt
