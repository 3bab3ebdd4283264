/*
 * Writes the libraries a seed describes to disk and rewrites the seed to point at them. For each
 * library, materialise turns the "build" object into a Plan, has build_library write the files in
 * a temporary folder, renames it and puts the final path into the seed, then does the same for the
 * later releases. Names, sample numbers and the plan's seed decide the content, so releases that
 * share those values share their files except where the plan marks a revision.
 */
#include "tests/support/devservice/seed_libraries.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/support/devservice/library_files.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nicnt_builder.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/formats/sample_data.hpp"
#include "tests/support/images/pictures.hpp"

namespace vantoria_devservice {
namespace {

namespace fs = std::filesystem;
namespace fx = vantoria_test::formats;
namespace nki = vantoria_test::formats::nki;
using Json = nlohmann::json;

void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check at the end covers a failed open too, because writing to a stream that did not open
    // leaves it in a failed state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

struct Plan {
    std::string folder;
    std::string name;
    std::vector<std::string> instruments;
    size_t samples = 1;
    size_t sample_size = 65536;
    uint64_t seed = 1;
    uint64_t revision = 1;
    std::vector<size_t> revised;
    std::vector<size_t> revised_instruments;

    // Both arguments count from 0 but the name counts from 1: instrument "Piano" with k 0 gives
    // "Piano 1.ncw".
    std::string sample_name(size_t instrument, size_t k) const {
        return instruments[instrument] + " " + std::to_string(k + 1) + ".ncw";
    }
    // The number runs over the whole library, not within one instrument; build_library works it
    // out as i * samples + k.
    bool is_revised(size_t number) const {
        return std::find(revised.begin(), revised.end(), number) != revised.end();
    }
    // A revised instrument of a later release also plays the first sample of the next one.
    bool plays_more(size_t instrument) const {
        return revision > 1 && std::find(revised_instruments.begin(), revised_instruments.end(),
                                         instrument) != revised_instruments.end();
    }
};

// The instrument's zones play its samples, stored as they lay on the maker's machine.
std::string instrument(const Plan& plan, size_t number) {
    auto table = fx::FileNameTable::version(1);
    std::vector<std::string> zones;
    for (size_t k = 0; k < plan.samples; ++k) {
        table.path(fx::stored_path({fx::drive('C', ' '), fx::folder("Users"),
                                    fx::folder("Produtor"), fx::folder(plan.folder),
                                    fx::folder("Samples"), fx::file(plan.sample_name(number, k))}));
        // The last argument is the position of the path just added to the table, so paths and
        // zones have to be added in step.
        zones.push_back(nki::zone(0, 154, static_cast<uint32_t>(k)));
    }
    if (plan.plays_more(number)) {
        // Wraps round, so the last of three instruments borrows from instrument 0. A lone
        // instrument gets its own first sample a second time.
        size_t next = (number + 1) % plan.instruments.size();
        table.path(fx::stored_path({fx::drive('C', ' '), fx::folder("Users"),
                                    fx::folder("Produtor"), fx::folder(plan.folder),
                                    fx::folder("Samples"), fx::file(plan.sample_name(next, 0))}));
        // The loop filled table entries 0 to samples - 1, so the borrowed path is entry number
        // `samples`.
        zones.push_back(nki::zone(0, 154, static_cast<uint32_t>(plan.samples)));
    }
    std::string preset = nki::preset(table.chunk(), table.bytes(), nki::program(zones));
    return nki::instrument(preset, number % 2 == 1, {plan.name});
}

// The remainders keep each channel inside a byte: red 40 to 219, green 60 to 209, blue 120 to 239.
// At x 10, y 10 and seed 1 the colour is 120, 110, 190.
vantoria_test::images::Colour tint(uint32_t x, uint32_t y, uint64_t seed) {
    return {static_cast<uint8_t>(40 + (x * 3 + seed * 50) % 180),
            static_cast<uint8_t>(60 + (y * 5) % 150),
            static_cast<uint8_t>(120 + (seed * 70) % 120)};
}

void build_library(const Plan& plan, const Json& spec, const fs::path& folder) {
    namespace images = vantoria_test::images;
    write(folder / (plan.folder + ".nicnt"),
          fx::nicnt({plan.name, spec.value("hu", "VT"), spec.value("jdx", "vt"),
                     spec.value("version", "1.0.0")}));
    for (size_t i = 0; i < plan.instruments.size(); ++i) {
        write(folder / "Instruments" / (plan.instruments[i] + ".nki"), instrument(plan, i));
        for (size_t k = 0; k < plan.samples; ++k) {
            size_t number = i * plan.samples + k;
            // The revision enters the seed of listed samples only, so the others keep their bytes
            // from release to release. With seed 1, sample 2 uses 1000003 + 15838 = 1015841;
            // listed as revised at revision 2 it uses 209458 more, 1225299.
            uint64_t seed = plan.seed * 1000003 + number * 7919 +
                            (plan.is_revised(number) ? plan.revision * 104729 : 0);
            write(folder / "Samples" / plan.sample_name(i, k),
                  fx::ncw(fx::random_bytes(plan.sample_size, seed)));
        }
    }
    // These bytes depend on the plan's seed and not on its revision, so releases with one seed
    // carry the same monolith.
    write(folder / "Samples" / (plan.folder + ".nkx"),
          fx::FlatArchive()
              .file("Ambience 1.ncw", fx::random_bytes(4096, plan.seed + 1))
              .file("Ambience 2.ncw", fx::random_bytes(4096, plan.seed + 2))
              .bytes());
    auto paint = [&](uint32_t x, uint32_t y) { return tint(x, y, plan.seed); };
    write(folder / (plan.folder + ".nkr"),
          fx::TreeArchive()
              .file("pictures/wallpaper.png", images::png(64, 40, paint))
              .file("scripts/performance.txt", "on init\nend on\n")
              .bytes());
    write(folder / "Browser Artwork" / "NKS2_hardware_banner.png", images::png(1280, 212, paint));
    write(folder / "Browser Artwork" / "MST_artwork.png", images::png(134, 66, paint));
    write(folder / "Browser Artwork" / "NKS2_software_tile.webp", images::webp(420, 316, paint));
}

// "folder" comes from the library itself and the rest from its "build". A missing "folder" or
// "instruments" throws, while the other values have defaults, the name falling back to the folder.
Plan plan_of(const Json& library) {
    const Json& spec = library.at("build");
    Plan plan;
    plan.folder = library.at("folder").get<std::string>();
    plan.name = spec.value("name", plan.folder);
    plan.instruments = spec.at("instruments").get<std::vector<std::string>>();
    plan.samples = spec.value("samples", size_t{1});
    plan.sample_size = spec.value("sample_size", size_t{65536});
    plan.seed = spec.value("seed", uint64_t{1});
    plan.revision = spec.value("revision", uint64_t{1});
    plan.revised = spec.value("revised", std::vector<size_t>{});
    plan.revised_instruments = spec.value("revised_instruments", std::vector<size_t>{});
    return plan;
}

// Builds the library once (into a folder beside it, renamed when complete) and serves it. A
// bad pace for its object-storage blocks stops the seed here, before the service starts.
void materialise(Json& library, const fs::path& libraries) {
    // Checked here, so that a bad pace stops the seed before any library is built.
    (void)storage_rate(library);
    if (library.contains("build")) {
        fs::path home = libraries / library.at("id").get<std::string>();
        fs::path folder = home / library.at("folder").get<std::string>();
        // The folder's existence alone decides, so a changed "build" has no effect while a folder
        // from an earlier run is still there.
        if (!fs::is_directory(folder)) {
            fs::path building = home / ".building";
            // Clears what an interrupted build left behind, which would otherwise be mixed into
            // the new library.
            fs::remove_all(building);
            build_library(plan_of(library), library["build"], building);
            fs::rename(building, folder);
        }
        // Must follow the build, which reads this object by reference.
        library.erase("build");
        library["root"] = folder.string();
    }
    // A release is placed by its own "id" and "folder". If both equal the library's, it finds that
    // folder already built and serves the same files.
    if (library.contains("later"))
        for (Json& release : library["later"])
            materialise(release, libraries);
}

}  // namespace

// Changes the seed in place. A seed without "libraries" is left as it is.
void build_seed_libraries(Json& seed, const std::string& state) {
    if (!seed.contains("libraries")) return;
    for (Json& library : seed["libraries"])
        materialise(library, fs::path(state) / "libraries");
}

}  // namespace vantoria_devservice
