#pragma once
// The built-in web files written to a folder, so that a bare web view, the baseline of the
// window benchmarks, loads the same page from files, and the start both sides share.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/src/bundled/bundled.hpp"
#include "embedded/ui.hpp"
#include "tests/support/display/display.hpp"
#include "tests/support/temp_dir.hpp"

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

// The start of both sides of a window benchmark: a private display, a HOME and XDG folders of
// their own below `home`, fresh for this run, and the built-in page written there as files. The
// page's address; none when the built-in page is not built.
inline std::optional<std::string> fresh_start(const vantoria_test::TempDir& home) {
    if (!vantoria_desktop::bundled::asset("index.html")) return std::nullopt;
    vantoria_test::use_private_display();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        ::setenv(name, (home / name).c_str(), 1);
    return write_pages(home / "pages");
}

}  // namespace vantoria_bench
