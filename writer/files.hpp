#pragma once
// The writer's link-free file operations as root. Every path is walked from "/" through folder
// descriptors without following a link, every folder on the way must belong to root and be
// closed to others, an existing file is never overwritten, and a file is removed only while it
// still holds the request's bytes. A failure prints one support code and ends the process.
#include <cstddef>
#include <cstdint>

namespace system_writer::run {

// One file of a request: an absolute path, and the bytes it is to hold.
struct Entry {
    const char* path;
    const unsigned char* data;
    size_t len;
};

}  // namespace system_writer::run

extern "C" {
// Sets the area and item of the support code printed on a failure.
void rx_diagnostic_context(uint32_t area, uint32_t item);
// Creates the files (or leaves them where they already hold exactly their bytes); 0 after
// printing the confirmation line.
int32_t rx_write_files(uint32_t count, const system_writer::run::Entry* entries);
// Removes the files that still hold exactly their bytes; 0 after printing the confirmation.
int32_t rx_remove_files(uint32_t count, const system_writer::run::Entry* entries);
}
