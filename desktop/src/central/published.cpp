// The NICNT the service publishes for a product: the one file at the top of its signed manifest
// whose name ends in ".nicnt", fetched block by block into memory and checked against the
// manifest's size and digest. It tells which library the product is (the NICNT's name, HU and
// JDX) before any library folder is touched; nothing is written.
#include <optional>

#include "core/src/casefold/casefold.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/hex.hpp"
#include "desktop/src/central/blocks.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/entries.hpp"

namespace vantoria_desktop::central {
namespace {

// The number of the manifest's entry of the library's own NICNT: the only file at the top of
// the library folder with that extension, with a size within `limit` and a digest.
std::optional<size_t> nicnt_entry(const Json& files, uint64_t limit) {
    std::optional<size_t> found;
    for (size_t number = 0; number < files.size(); ++number) {
        const Json& entry = files[number];
        if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
        const std::string& path = entry["path"].get_ref<const std::string&>();
        if (path.find('/') != std::string::npos ||
            !vantoria_core::casefold::lower(path).ends_with(".nicnt"))
            continue;
        if (found) return std::nullopt;
        found = number;
    }
    if (!found) return std::nullopt;
    const Json& entry = files[*found];
    if (!entry.contains("size") || !is_unsigned_integer(entry["size"]) ||
        entry["size"].get<uint64_t>() > limit || !entry.contains("sha256") ||
        !is_sha256_text(entry["sha256"]))
        return std::nullopt;
    return found;
}

}  // namespace

Result<std::optional<std::string>> Client::published_nicnt(uint32_t product,
                                                           const std::string& installation,
                                                           const Control& control, uint64_t limit) {
    const Json manifest = TRY(signed_manifest(product, installation));
    if (!manifest.contains("files") || !manifest["files"].is_array()) return std::nullopt;
    const auto number = nicnt_entry(manifest["files"], limit);
    if (!number) return std::nullopt;
    const Json& entry = manifest["files"][*number];
    const uint64_t size = entry["size"].get<uint64_t>();
    std::string bytes;
    while (bytes.size() < size) {
        BlockPosition position{.product = product,
                               .installation = installation,
                               .manifest = &manifest,
                               .file = *number,
                               .offset = bytes.size(),
                               .size = size,
                               .path = entry["path"].get<std::string>()};
        Exchanged reply = TRY(retry_download(control, *this, position, {}));
        bytes += TRY(block_bytes(reply, bytes.size(), size));
    }
    const std::string digest = vantoria_core::encoding::hex(vantoria_core::digest::sha256(bytes));
    if (digest != vantoria_core::casefold::lower(entry["sha256"].get<std::string>()))
        return std::nullopt;
    return bytes;
}

}  // namespace vantoria_desktop::central
