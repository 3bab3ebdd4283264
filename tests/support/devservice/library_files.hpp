#pragma once
// Library files the service serves: the manifest entries of a folder on disk and the bytes of an
// entry, carried in the seed, read from its file or made from its seed number.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vantoria_devservice {

// Every regular file below `root`, in path order, as {"path", "size", "sha256", "source"}:
// "source" is the file's absolute path, which only the service reads (manifests leave it out).
nlohmann::json folder_files(const std::string& root);

// The bytes a file entry carries in Base64 ("data"); empty when that is not Base64.
std::string data_bytes(const nlohmann::json& file);

// `length` bytes at `offset` of a published file entry: of its "data" when it carries its bytes,
// from its "source" file when it has one, otherwise generated from its "seed".
std::string entry_bytes(const nlohmann::json& file, uint64_t offset, uint64_t length);

// The pace of a library's object-storage blocks: its "storage_rate" in bytes per second, 0 when
// it has none. Throws std::invalid_argument when the member is not a positive whole number.
uint64_t storage_rate(const nlohmann::json& library);

}  // namespace vantoria_devservice
