#pragma once
// Library files the service serves from a folder on disk: the manifest entries of a folder and
// the bytes of an entry, read from its file or made from its seed.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vantoria_devservice {

// Every regular file below `root`, in path order, as {"path", "size", "sha256", "source"}:
// "source" is the file's absolute path, which only the service reads (manifests leave it out).
nlohmann::json folder_files(const std::string& root);

// `length` bytes at `offset` of a published file entry: from its "source" file when it has one,
// otherwise generated from its "seed".
std::string entry_bytes(const nlohmann::json& file, uint64_t offset, uint64_t length);

}  // namespace vantoria_devservice
