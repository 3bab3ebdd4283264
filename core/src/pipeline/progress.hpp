#pragma once
// What long operations report while they run, and what the install flow asks of them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantoria_core::pipeline {

struct Progress {
    std::string file;   // relative path of the file in hand
    std::string phase;  // "copy", "scan", "index", ...
    double percent = 0;
    uint64_t bytes = 0;
    uint64_t total = 0;
    double speed = 0;  // bytes per second, 0 where not measured
};

using ProgressCallback = std::function<void(Progress)>;

struct InstallOptions {
    std::optional<std::string> backup;  // folder under which replaced instruments are first copied
    std::optional<std::string> bank;    // bank name to set in every instrument
    bool merge = false;                 // an existing library folder may be updated in place
    bool keep = false;                  // a library folder created by the install stays on failure
    // With merge: the files of the library folder that its installed release owns, by the paths
    // it gave them; only these may be renamed, replaced by a folder or removed for the new one.
    std::vector<std::string> owned;
};

}  // namespace vantoria_core::pipeline
