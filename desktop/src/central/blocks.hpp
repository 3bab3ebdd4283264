#pragma once
// The block transport: one block of a file asked for, retried while its storage failures may
// pass.
#include <cstdint>
#include <string>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "core/src/pipeline/progress.hpp"
#include "core/src/result/result.hpp"
#include "desktop/src/central/client.hpp"
#include "desktop/src/central/http_agent.hpp"

namespace vantoria_desktop::central {

using vantoria_core::pipeline::Control;
using vantoria_core::pipeline::ProgressCallback;

// Where a block request stands, for its "retry-download" progress records.
struct BlockPosition {
    uint32_t product = 0;
    std::string installation;
    const Json* manifest = nullptr;
    uint64_t file = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string path;
    uint64_t done = 0;
    uint64_t total = 0;
};
// The block at the position: the reply with the block's bytes (binary and storage forms) or the
// reply alone (inline form). Storage failures that may pass are retried up to five attempts.
Result<Exchanged> retry_download(const Control& control, Client& client,
                                 const BlockPosition& position, const ProgressCallback& progress);

StorageOutcome storage_failure(const HttpFailure& failure);

// The block's bytes from a reply (binary, or Base64 inside JSON), checked against the file's
// offset and size.
Result<std::string> block_bytes(Exchanged& reply, uint64_t offset, uint64_t size);

}  // namespace vantoria_desktop::central
