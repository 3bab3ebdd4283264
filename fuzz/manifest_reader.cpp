// Whatever a correctly signed manifest holds, reading it and checking its entry list for a full
// download and for both updates ends in a selection or a failure text, never in a fault; and the
// receipt a download would write from it can be read back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "desktop/src/central/download.hpp"
#include "desktop/src/central/entries.hpp"
#include "desktop/src/central/manifest.hpp"
#include "desktop/src/central/records.hpp"

using namespace vantoria_desktop::central;
using vantoria_core::json::Json;

namespace {

constexpr uint32_t product = 101;
constexpr const char* installation = "3c0d6f2a-9e41-4b7a-8d55-0f6e1c2b3a49";
constexpr const char* target = "/nonexistent-fuzz-target/Cordas";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view payload(reinterpret_cast<const char*>(data), size);
    auto manifest = read_manifest(payload, product, installation);
    if (!manifest) return 0;
    if (!manifest->contains("files") || !(*manifest)["files"].is_array()) return 0;
    const Json& files = (*manifest)["files"];

    const Json installed = release_snapshot(nullptr, *manifest, target, std::nullopt);
    const Json interrupted = {{"files", files}, {"scope", "samples"}, {"target", target}};
    for (const char* group : {static_cast<const char*>(nullptr), "samples", "instruments"}) {
        std::optional<std::string> scope = group ? std::optional<std::string>(group) : std::nullopt;
        auto selection =
            select_files(files, scope ? installed : Json(nullptr), interrupted, scope, target);
        if (!selection) continue;
        if (selection->selected.size() != files.size()) __builtin_trap();
        Json chosen = Json::array();
        for (size_t i = 0; i < files.size(); ++i) {
            if (!selection->selected[i]) continue;
            Json entry = files[i];
            entry["created"] = true;
            chosen.push_back(std::move(entry));
        }
        Json receipt = {{"files", chosen},
                        {"release", release_snapshot(installed, *manifest, target, scope)},
                        {"scope", scope ? Json(*scope) : Json(nullptr)},
                        {"target", target}};
        if (!parse_record(vantoria_core::json::dump(receipt))) __builtin_trap();
    }
    return 0;
}
