#pragma once
// The download of a product's files: the selection of the manifest's entries, the folders the
// files go into and the digest of a downloaded file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"

namespace vantoria_desktop::central {

using vantoria_core::Result;
using vantoria_core::json::Json;
using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::Progress;

// mkdir -p: every missing folder of the path, mode 0777 before the creation mask.
Result<void> create_folders(const std::string& path);

// Which entries of a manifest's "files" a download fetches: one flag per entry, and the sum of
// the selected sizes.
struct Selection {
    std::vector<bool> selected;
    uint64_t total = 0;
};
// Selects the entries for the group (none: every entry; an interrupted update of the same group
// and target, named by the previous receipt, keeps its files) and checks the whole list: every
// "path" a valid relative file, no two equal once lower-cased, every selected "size" an unsigned
// integer, their sum within 64 bits.
Result<Selection> select_files(const Json& files, const Json& installed, const Json& previous,
                               const std::optional<std::string>& group, const std::string& target);

struct Digest {
    uint64_t bytes = 0;
    std::string sha256;  // lower-case hexadecimal
};
// SHA-256 of a regular file, read in 1 MiB pieces with a checkpoint before each read;
// "verify-cache" records report the bytes read.
Result<Digest> digest_file(const std::string& path, const Control& control,
                           const std::function<void(uint64_t bytes)>& progress);
// The same for a file open for reading, from its first byte (its offset is left as it is);
// `path` names it in a failure.
Result<Digest> digest_open(int fd, const std::string& path, const Control& control,
                           const std::function<void(uint64_t bytes)>& progress);

}  // namespace vantoria_desktop::central
