#pragma once
// Fixtures of the transfer tests and the controller journeys: trees built by relative paths,
// small libraries whose instruments play samples of the library, and a recorder of progress
// records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/src/banks/banks.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"
#include "tests/support/formats/archive_writer.hpp"
#include "tests/support/formats/file_name_table.hpp"
#include "tests/support/formats/nki_builder.hpp"
#include "tests/support/formats/sample_references.hpp"
#include "tests/support/temp_dir.hpp"

namespace transfer_fixtures {

using vantoria_core::pipeline::Progress;
using vantoria_test::TempDir;
namespace fx = vantoria_test::formats;
namespace nki = vantoria_test::formats::nki;

// Builds a tree below a temporary folder by relative paths.
struct TreeBuilder {
    TempDir dir;
    const std::string& root() const { return dir.path(); }
    std::string operator/(const std::string& name) const { return dir / name; }
    TreeBuilder& folder(const std::string& path) {
        for (size_t pos = 0; pos <= path.size(); ++pos)
            if (pos == path.size() || path[pos] == '/')
                ::mkdir((dir / path.substr(0, pos)).c_str(), 0755);
        return *this;
    }
    TreeBuilder& file(const std::string& path, const std::string& content = "") {
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) folder(path.substr(0, slash));
        vantoria_test::write_file(dir / path, content);
        return *this;
    }
    TreeBuilder& link(const std::string& path, const std::string& target) {
        EXPECT_EQ(::symlink(target.c_str(), (dir / path).c_str()), 0) << path;
        return *this;
    }
};

template <class T>
std::string outcome(const vantoria_core::Result<T>& result) {
    if (!result) return result.error().text();
    if constexpr (std::is_same_v<T, bool>) return *result ? "true" : "false";
    return "ok";
}

// An instrument whose one zone plays `sample`, stored under an old absolute path, with the
// bank name "Factory".
inline std::string instrument_playing(const std::string& sample) {
    auto table = fx::FileNameTable::version(1).path(
        fx::stored_path({fx::drive('C', ':'), fx::folder("Old"), fx::file(sample)}));
    return nki::instrument(
        nki::preset(table.chunk(), table.bytes(), nki::program({nki::zone(0, 154, 0)})));
}

// Where the instrument's first sample reference points, "/"-joined ("../Samples/kick.wav").
inline std::string sample_of(const std::string& instrument) {
    auto references = MUST(fx::sample_references(instrument));
    return references.empty() ? "no table" : references.front();
}

inline std::string bank_of(const std::string& instrument) {
    return MUST(vantoria_core::banks::inspect(instrument)).names.at(0);
}

// A monolith and a resource archive with a few entries.
inline std::string monolith() {
    return fx::FlatArchive().file("kick.wav", "KICK").file("snare.wav", "SNARE").bytes();
}
inline std::string resources() {
    return fx::TreeArchive().file("pictures/wallpaper.png", "PNG").file("scripts/a.txt").bytes();
}

// Every progress record handed to the callback, in order.
struct Recorder {
    std::vector<Progress> records;
    std::function<void(const Progress&)> also;  // runs inside the callback, after recording
    vantoria_core::pipeline::ProgressCallback callback() {
        return [this](Progress record) {
            records.push_back(record);
            if (also) also(records.back());
        };
    }
    std::vector<std::string> files(const std::string& phase) const {
        std::vector<std::string> out;
        for (const auto& record : records)
            if (record.phase == phase) out.push_back(record.file);
        return out;
    }
};

// Names anywhere below `root` that begin with ".vt-" (leftover temporary files).
std::vector<std::string> temporaries(const std::string& root);

}  // namespace transfer_fixtures
