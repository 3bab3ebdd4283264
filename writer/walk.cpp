#include "writer/walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/paths/paths.hpp"
#include "writer/files.hpp"

namespace system_writer {

namespace {

uint32_t context_area = 0;
uint32_t context_item = 0;

// The names of `path`, its empty segments (repeated and trailing slashes) dropped.
std::vector<std::string_view> names_of(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::string_view segment : vantoria_core::paths::segments(path))
        if (!segment.empty()) names.push_back(segment);
    return names;
}

// Creates the missing folder `name` below `parent` and opens it. The mode is set on the new
// folder's descriptor, so that the launcher's file-creation mask does not narrow it.
int make_folder(int parent, const char* name, const WalkChecks& checks) {
    bool made = ::mkdirat(parent, name, 0755) == 0;
    if (!made && errno != EEXIST) fail_check(checks.create);
    int fd = open_folder(parent, name);
    if (fd < 0) fail_check(checks.open);
    if (made && ::fchmod(fd, 0755) != 0) fail_check(checks.create);
    return fd;
}

}  // namespace

void fail_check(uint16_t check) {
    std::printf("VT-D1-%03u-%03u-%03u\n", context_area, context_item, unsigned{check});
    std::fflush(stdout);
    std::exit(1);
}

void set_item(uint32_t item) {
    context_item = item;
}

int open_folder(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int descend(int root, std::string_view path, Leaf& leaf, bool create, const WalkChecks& checks,
            const FolderRule& rule) {
    std::vector<std::string_view> names = names_of(path);
    if (names.empty()) fail_check(checks.empty);
    if (vantoria_core::paths::has_dot_segment(path)) fail_check(checks.component);
    for (std::string_view name : names)
        if (name.size() >= name_limit) fail_check(checks.component);
    vantoria_core::UniqueFd current(root);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        std::string name(names[i]);
        vantoria_core::UniqueFd next(open_folder(current.get(), name.c_str()));
        if (!next && errno == ENOENT) {
            if (!create) return -1;
            next.reset(make_folder(current.get(), name.c_str(), checks));
        } else if (!next) {
            fail_check(checks.open);
        }
        rule(next.get(), i + 1);
        current = std::move(next);
    }
    std::memcpy(leaf, names.back().data(), names.back().size());
    leaf[names.back().size()] = '\0';
    return current.release();
}

}  // namespace system_writer

extern "C" void rx_diagnostic_context(uint32_t area, uint32_t item) {
    system_writer::context_area = area;
    system_writer::context_item = item;
}
