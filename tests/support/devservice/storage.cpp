// Object storage: block requests with their proof, tag and range checked, and scripted faults.
#include "tests/support/devservice/library_files.hpp"
#include "tests/support/devservice/service_state.hpp"

namespace vantoria_devservice {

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
    std::string bytes;
    std::string content_range;
    {
        std::lock_guard guard(lock);
        uint64_t first = 0, last = 0;
        auto found = libraries.find(product);
        bool parsed = sscanf(range.c_str(), "bytes=%lu-%lu", &first, &last) == 2 && last >= first;
        fault = take_fault("storage", "", number, first, true, product);
        if (found == libraries.end() || number >= found->second["files"].size() || !parsed) {
            entry.status = 416;
        } else {
            const Json& file = found->second["files"][number];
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
                bytes = entry_bytes(file, first, last - first + 1);
                if (fault && fault->flip_byte) bytes[0] = static_cast<char>(bytes[0] ^ 0x55);
                content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                "/" + std::to_string(size);
            }
        }
        if (fault && fault->status) entry.status = *fault->status;
        log.push_back(entry);
    }
    if (fault && fault->stall_head.count() > 0) pause(fault->stall_head);
    if (fault && fault->status) return write_scripted(*fault, response);
    response.status = entry.status;
    if (entry.status != 206) return;
    response.set_header("Content-Range", content_range);
    if (fault && (fault->declared_length || fault->stall_body.count() > 0)) {
        Fault cut = *fault;
        cut.status = 206;
        cut.body = fault->body.empty() ? bytes : fault->body;
        cut.content_type = "application/octet-stream";
        cut.headers = {{"Content-Range", content_range}};
        response.headers.clear();
        return write_scripted(cut, response);
    }
    response.set_content(bytes, "application/octet-stream");
}

}  // namespace vantoria_devservice
