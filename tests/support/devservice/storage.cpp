// Object storage: block requests with their proof, tag and range checked, scripted faults, and
// the pace a library's seed may set for its blocks.
#include <algorithm>
#include <chrono>
#include <memory>

#include "tests/support/devservice/library_files.hpp"
#include "tests/support/devservice/service_state.hpp"

namespace vantoria_devservice {
namespace {

// A paced body leaves in slices of this size, each once its time at the pace has come.
constexpr size_t pace_slice = 64 * 1024;

}  // namespace

void DevService::State::send_paced(std::string bytes, uint64_t rate, httplib::Response& response) {
    auto body = std::make_shared<const std::string>(std::move(bytes));
    auto start = std::chrono::steady_clock::now();
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [this, body, rate, start](size_t offset, size_t, httplib::DataSink& sink) {
            size_t slice = std::min(pace_slice, body->size() - offset);
            auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(offset + slice) /
                                                          static_cast<double>(rate)));
            auto now = std::chrono::steady_clock::now();
            if (due > now) pause(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            {
                std::lock_guard guard(lock);
                if (stopping) return false;
            }
            sink.write(body->data() + offset, slice);
            return true;
        });
}

void DevService::State::handle_storage(const httplib::Request& request,
                                       httplib::Response& response) {
    // The server library would cut every reply to the request's range by itself; this service
    // answers ranges (and scripted faults) exactly as written. The request object is not const.
    const_cast<httplib::Request&>(request).ranges.clear();
    uint64_t product = std::stoull(request.matches[1]);
    uint64_t number = std::stoull(request.matches[2]);
    std::string range = request.get_header_value("range");
    LogEntry entry{"storage", request.path, {request.headers.begin(), request.headers.end()},
                   range,     {},           0};
    std::optional<Fault> fault;
    Json file;
    uint64_t first = 0, last = 0;
    {
        std::lock_guard guard(lock);
        auto found = libraries.find(product);
        bool parsed = sscanf(range.c_str(), "bytes=%lu-%lu", &first, &last) == 2 && last >= first;
        fault = take_fault("storage", "", number, first, true, product);
        if (found == libraries.end() || number >= found->second["files"].size() || !parsed) {
            entry.status = 416;
        } else {
            file = found->second["files"][number];
            uint64_t size = file.value("size", uint64_t{0});
            std::string etag = "\"" + file["sha256"].get<std::string>().substr(0, 16) + "\"";
            if (request.get_header_value("User-Agent") != "Vantoria/1.0" ||
                request.get_header_value("x-vt-download-proof") !=
                    proof_for(product, number, first))
                entry.status = 403;
            else if (request.get_header_value("if-match") != etag)
                entry.status = 412;
            else if (last >= size || last - first + 1 > block_size)
                entry.status = 416;
            else {
                entry.status = 206;
                entry.rate = storage_rate(found->second);
            }
        }
        if (fault && fault->status) entry.status = *fault->status;
        log.push_back(entry);
    }
    logged.notify_all();
    if (fault) hold(fault->head_released, fault->stall_head);
    if (fault && fault->status) return write_scripted(*fault, response);
    response.status = entry.status;
    if (entry.status != 206) return;
    // The block is made outside the lock, in its own buffer, and moved into the reply.
    std::string bytes = entry_bytes(file, first, last - first + 1);
    if (fault && fault->flip_byte) bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
    std::string content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                "/" + std::to_string(file.value("size", uint64_t{0}));
    response.set_header("Content-Range", content_range);
    if (fault && splits_body(*fault)) {
        Fault cut = *fault;
        cut.status = 206;
        cut.body = fault->body.empty() ? std::move(bytes) : fault->body;
        cut.content_type = "application/octet-stream";
        cut.headers = {{"Content-Range", content_range}};
        response.headers.clear();
        return write_scripted(cut, response);
    }
    if (entry.rate > 0) return send_paced(std::move(bytes), entry.rate, response);
    response.body = std::move(bytes);
    response.set_header("Content-Type", "application/octet-stream");
}

}  // namespace vantoria_devservice
