/*
 * Walks an installed library folder and gathers one line of text for each problem. An archive is
 * checked for a cache file next to it; an instrument is read whole, its sample references are
 * extracted, and each is resolved from the instrument's own folder. No state is kept between
 * calls, and errors of the folder walk itself leave as exceptions.
 */
#include "tests/journey/library_check.hpp"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/formats/sample_references.hpp"

namespace vantoria_journey {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool lower_extension_is(const fs::path& path, const std::string& wanted) {
    std::string extension = path.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == wanted;
}

// Whether `reference`, taken from the instrument's folder, names a regular file in `library`.
bool resolves_inside(const fs::path& folder, const std::string& reference,
                     const std::string& library) {
    // A drive path such as "C:/Users/x/a.ncw" would count as a relative path here, so the colon
    // refuses it before the disk is asked.
    if (reference.empty() || reference.find(':') != std::string::npos) return false;
    char resolved[PATH_MAX];
    // realpath follows links and "..", and fails for a missing file, so a reference is judged by
    // where it really ends.
    if (!::realpath((folder / reference).c_str(), resolved)) return false;
    char root[PATH_MAX];
    if (!::realpath(library.c_str(), root)) return false;
    // The added slash keeps a sibling out: with root "/lib/A", the file "/lib/A2/x.ncw" does not
    // start with "/lib/A/".
    std::string inside(resolved), base = std::string(root) + "/";
    return inside.starts_with(base) && fs::is_regular_file(inside);
}

}  // namespace

std::vector<std::string> sample_references(const std::string& instrument) {
    auto references = vantoria_test::formats::sample_references(instrument);
    // One entry instead of an empty list, so library_problems does not report an unparsable
    // instrument as one without references.
    if (!references) return {"unreadable"};
    return std::move(*references);
}

std::vector<std::string> library_problems(const std::string& library) {
    std::vector<std::string> problems;
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
        if (!entry.is_regular_file()) continue;
        const fs::path& path = entry.path();
        std::string relative = fs::relative(path, library).generic_string();
        if (lower_extension_is(path, ".nkx") || lower_extension_is(path, ".nkr")) {
            fs::path cache = path;
            cache.replace_extension(".nkc");
            if (!fs::is_regular_file(cache)) problems.push_back(relative + ": no cache file");
        }
        if (!lower_extension_is(path, ".nki")) continue;
        auto references = sample_references(read_whole(path));
        if (references.empty()) problems.push_back(relative + ": no sample references");
        for (const auto& reference : references)
            if (!resolves_inside(path.parent_path(), reference, library))
                problems.push_back(relative + ": " + reference);
    }
    return problems;
}

}  // namespace vantoria_journey
