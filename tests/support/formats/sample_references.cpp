/*
 * Gets at an instrument's preset by running the preset rewrite with a transform that changes
 * nothing and keeps a copy of what it was given. The rewritten instrument is dropped; the copy is
 * then split into chunks, and the file-name tables among them supply the paths.
 */
#include "tests/support/formats/sample_references.hpp"

#include "core/src/container/container.hpp"
#include "core/src/indexing/rewrite.hpp"
#include "core/src/sample_paths/sample_paths.hpp"

namespace vantoria_test::formats {
namespace {

// Keeps the preset it is shown and hands it back unchanged.
struct Capture : vantoria_core::container::Transform {
    std::string preset;
    vantoria_core::Result<std::string> operator()(std::string_view bytes) override {
        // The argument is only a view, so the bytes are copied to be readable after the rewrite
        // returns.
        preset = std::string(bytes);
        return preset;
    }
};

}  // namespace

vantoria_core::Result<std::vector<std::string>> sample_references(std::string_view instrument) {
    Capture capture;
    TRY(vantoria_core::container::rewrite_preset(instrument, capture));
    std::vector<std::string> references;
    for (const auto& chunk : TRY(vantoria_core::indexing::chunks(capture.preset))) {
        // Other chunks are passed over, so a preset with neither id gives an empty list, not an
        // error.
        if (chunk.id != 0x3D && chunk.id != 0x4B) continue;
        auto table = TRY(vantoria_core::sample_paths::Table::parse(chunk.id, chunk.data));
        for (const auto& path : table.paths) {
            // The separator goes in only once something is joined: "..", "Samples" and "kick.wav"
            // become "../Samples/kick.wav".
            std::string joined;
            for (const auto& part : path.disk_parts())
                joined += (joined.empty() ? "" : "/") + part;
            references.push_back(std::move(joined));
        }
    }
    return references;
}

}  // namespace vantoria_test::formats
