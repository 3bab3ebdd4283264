/*
 * Gives a test a folder of its own, deleted with the object that made it, and plain helpers to
 * write, read and list files. The read and write helpers mark the running test failed and return
 * rather than throw.
 */
#include "tests/support/temp_dir.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/src/files/files.hpp"

namespace vantoria_test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored in favour of /tmp, so the path stays valid if the current
    // folder changes. mkdtemp then fills in the X's within this same string.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/vt-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The calls below take an error code, as an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    // Make everything removable again (tests may drop permissions).
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, hence the second check: without it a link would change the
        // mode of a folder outside. The mode is widened before the iterator moves on, which is
        // when it enters the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> list_folder(const std::string& path) {
    // A folder that cannot be listed gives an empty list. The sort makes the result independent of
    // the file system's order.
    std::vector<std::string> names =
        vantoria_core::files::entry_names(path).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vantoria_test
