/*
 * Walks a folder tree and collects the full paths of entries, folders included, whose own name
 * begins with ".vt-"; a mere parent of that name doesn't count, and a root that is not there makes
 * the iterator throw.
 */
#include "tests/support/library_fixtures/library_fixtures.hpp"

#include <filesystem>

namespace transfer_fixtures {

std::vector<std::string> temporaries(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename().string().starts_with(".vt-"))
            found.push_back(entry.path().string());
    return found;
}

}  // namespace transfer_fixtures
