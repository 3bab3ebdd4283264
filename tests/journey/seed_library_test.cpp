// The development service's seed libraries are Kontakt libraries that the installation's own
// steps accept: one NICNT naming the library, instruments whose samples are found only after the
// indexing points them into the library, archives that get their cache files, and releases
// that differ where they are meant to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "desktop/src/kontakt/inspect.hpp"
#include "desktop/src/transfer/transfer.hpp"
#include "tests/journey/library_check.hpp"
#include "tests/support/devservice/library_files.hpp"
#include "tests/support/devservice/seed_libraries.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vantoria_test::read_file;

// Describes one release as the seed builder expects it. Folder, name, HU and JDX are fixed, so two
// releases differ just in id, version, instruments and revision.
Json release(const std::string& id, const std::string& version, Json instruments,
             uint64_t revision) {
    return {{"product", 1},
            {"folder", "Aurora Strings"},
            {"id", id},
            {"build",
             {{"name", "Aurora Strings"},
              {"hu", "VTAURORA"},
              {"jdx", "aurora"},
              {"version", version},
              {"instruments", std::move(instruments)},
              {"samples", 2},
              {"sample_size", 4096},
              {"seed", 1},
              {"revision", revision},
              {"revised", {0}}}}};
}

// Builds a library and its one later release in a fresh temporary folder for each test. The
// builder writes its results back into the JSON it is given, which is where both root paths come
// from.
struct SeedLibrary : testing::Test {
    vantoria_test::TempDir temp;
    Json seed;
    std::string first, second;

    void SetUp() override {
        Json library = release("m-1-1", "1.1.0", {"Violinos", "Violas"}, 1);
        Json later = release("m-1-2", "1.2.0", {"Violinos", "Violas"}, 2);
        // Index 0 is the first instrument, Violinos. Together with "revised" in the build, this
        // decides which files the later release changes.
        later["build"]["revised_instruments"] = {0};
        library["later"] = {later};
        seed = {{"libraries", {library}}};
        vantoria_devservice::build_seed_libraries(seed, temp.path());
        first = seed["libraries"][0]["root"];
        second = seed["libraries"][0]["later"][0]["root"];
    }

    // Maps each listed file to its SHA-256. The map is sorted by path, so a list gathered from it
    // comes out in a fixed order.
    static std::map<std::string, std::string> digests(const std::string& root) {
        std::map<std::string, std::string> out;
        for (const Json& file : vantoria_devservice::folder_files(root))
            out[file["path"]] = file["sha256"];
        return out;
    }
};

TEST_F(SeedLibrary, IsALibraryThatTheInstallationAccepts) {
    // The build description is taken out once the library exists; "root" tells where it lies.
    EXPECT_FALSE(seed["libraries"][0].contains("build"));
    EXPECT_EQ(first, temp / "libraries/m-1-1/Aurora Strings");

    // The version passed in does not end up in the record: contentVersion is the 1.1.0 the release
    // was built with.
    auto record = MUST(vantoria_desktop::kontakt::inspect(first, "9.9.9"));
    EXPECT_EQ(record.name, "Aurora Strings");
    EXPECT_EQ(record.hu, "VTAURORA");
    EXPECT_EQ(record.contentVersion, "1.1.0");
    for (const char* picture :
         {"NKS2_hardware_banner.png", "MST_artwork.png", "NKS2_software_tile.webp"})
        EXPECT_TRUE(fs::is_regular_file(first + "/Browser Artwork/" + picture)) << picture;

    // As made, the instruments play samples where they lay on the maker's machine.
    auto before = vantoria_journey::library_problems(first);
    // Without problems at this point, the empty list expected after indexing would prove nothing.
    ASSERT_FALSE(before.empty());
    EXPECT_NE(std::find(before.begin(), before.end(),
                        "Instruments/Violinos.nki: C:/Users/Produtor/Aurora Strings/Samples/"
                        "Violinos 1.ncw"),
              before.end());

    // The inventory has to be filled first, because index_files works from its entries.
    vantoria_desktop::transfer::Inventory entries;
    MUST(vantoria_desktop::transfer::inventory(first, first, entries, 0));
    vantoria_core::pipeline::Control control;
    vantoria_core::pipeline::InstallOptions options;
    options.bank = record.name;
    MUST(vantoria_desktop::transfer::index_files(first, entries, control, options, {}));
    // An empty list covers both rules at once: references resolve inside the library, and archives
    // have their cache files.
    EXPECT_EQ(vantoria_journey::library_problems(first), std::vector<std::string>{});
}

TEST_F(SeedLibrary, IsBuiltOnceAndKept) {
    struct stat before {};
    ASSERT_EQ(::stat((first + "/Aurora Strings.nicnt").c_str(), &before), 0);
    // The same id and build as in SetUp, without the later release, so it leads to the folder that
    // already exists.
    Json again = {{"libraries", {release("m-1-1", "1.1.0", {"Violinos", "Violas"}, 1)}}};
    vantoria_devservice::build_seed_libraries(again, temp.path());
    EXPECT_EQ(again["libraries"][0]["root"], first);
    struct stat after {};
    ASSERT_EQ(::stat((first + "/Aurora Strings.nicnt").c_str(), &after), 0);
    // A rebuild from the same seed could give identical bytes, so the inode is compared to show
    // that the file itself was kept.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(temp / "libraries/m-1-1/.building"));
}

TEST_F(SeedLibrary, TheNextReleaseChangesTheNicntTheRevisedInstrumentAndSample) {
    auto old_files = digests(first), new_files = digests(second);
    std::vector<std::string> changed;
    // count comes first because operator[] would insert a missing path into old_files and so spoil
    // the size comparison below.
    for (const auto& [path, sha] : new_files)
        if (old_files.count(path) == 0 || old_files[path] != sha) changed.push_back(path);
    EXPECT_EQ(changed, (std::vector<std::string>{"Aurora Strings.nicnt", "Instruments/Violinos.nki",
                                                 "Samples/Violinos 1.ncw"}));
    // The loop walks the new files alone and cannot notice one that was dropped; the equal counts
    // do.
    EXPECT_EQ(old_files.size(), new_files.size());
    // The revision shows in the instrument's content: the last reference of Violinos now names the
    // Violas sample.
    EXPECT_EQ(
        vantoria_journey::sample_references(read_file(second + "/Instruments/Violinos.nki")).back(),
        "C:/Users/Produtor/Aurora Strings/Samples/Violas 1.ncw");
    EXPECT_EQ(MUST(vantoria_desktop::kontakt::inspect(second, "9.9.9")).contentVersion, "1.2.0");
}

// A paced library names its pace as a positive whole number of bytes per second; anything else
// stops the seed with the member's name, before anything is built.
TEST(SeedLibraryPace, AStorageRateMustBeAPositiveWholeNumber) {
    vantoria_test::TempDir temp;
    // Zero, a negative number, a fraction, a text and an explicit null. The null matters because a
    // member that is absent altogether is accepted.
    for (Json rate : {Json(0), Json(-5), Json(1.5), Json("20 MiB/s"), Json(nullptr)}) {
        SCOPED_TRACE(rate.dump());
        Json library = release("m-1-1", "1.1.0", {"Violinos"}, 1);
        library["storage_rate"] = rate;
        Json seed = {{"libraries", {library}}};
        try {
            vantoria_devservice::build_seed_libraries(seed, temp.path());
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("\"storage_rate\""), std::string::npos);
        }
        // The refusal has to come before the first folder is made, so not even an empty release
        // folder may remain.
        EXPECT_FALSE(fs::exists(temp / "libraries/m-1-1"));
    }
    Json library = release("m-1-1", "1.1.0", {"Violinos"}, 1);
    // 20 * 1024 * 1024 = 20971520, which is 20 MiB per second.
    library["storage_rate"] = 20971520;
    EXPECT_EQ(vantoria_devservice::storage_rate(library), 20971520u);
    library.erase("storage_rate");
    // Without the member the rate is 0. That cannot be confused with a stated rate, since a stated
    // 0 is refused.
    EXPECT_EQ(vantoria_devservice::storage_rate(library), 0u);
}

}  // namespace
