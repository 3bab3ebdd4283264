#pragma once
// The built-in web files written to a folder, so that a bare web view, the baseline of the
// window benchmarks, loads the same page from files.
#include <filesystem>
#include <fstream>
#include <string>

#include "embedded/ui.hpp"

namespace vantoria_bench {

// Writes every built-in web file below `folder`; the address of its index.html.
inline std::string write_pages(const std::string& folder) {
    for (const auto& file : vantoria_embedded::ui()) {
        std::filesystem::path path = folder + "/" + std::string(file.name);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(file.text().data(), static_cast<std::streamsize>(file.text().size()));
    }
    return "file://" + folder + "/index.html";
}

}  // namespace vantoria_bench
