#pragma once
// What the writer's root-side file operations share: the support-code context that a failure
// is reported in, and the walk from "/" to the folder of a target through folder descriptors
// that never follow a link.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace system_writer {

// A leaf name: 1 to 255 bytes and the terminating NUL.
inline constexpr size_t name_limit = 256;
using Leaf = char[name_limit];

// Prints "VT-D1-<area>-<item>-<check>" for the current context and ends the process (status 1).
[[noreturn]] void fail_check(uint16_t check);
// Sets the item of the current context (the position of the entry in hand).
void set_item(uint32_t item);

// Opens a folder below `at` read-only, never following a link.
int open_folder(int at, const char* name);

// The check numbers a walk reports with.
struct WalkChecks {
    uint16_t empty;      // no component at all
    uint16_t component;  // ".", "..", or 256 bytes or longer
    uint16_t create;     // a missing folder cannot be created
    uint16_t open;       // a folder cannot be opened
};

// Examines every folder the walk opens below "/" (its depth counted from 1); it returns only
// when the folder may be used.
using FolderRule = std::function<void(int fd, size_t depth)>;

// Walks from the folder `root` (taken over) down the folders of the absolute `path`, leaving the
// last component in `leaf` and returning the descriptor of the folder that holds it. Every
// component is checked before anything is opened. A missing folder is created with mode 0755
// (whatever the file-creation mask) when `create` is set; otherwise the walk returns -1.
int descend(int root, std::string_view path, Leaf& leaf, bool create, const WalkChecks& checks,
            const FolderRule& rule);

}  // namespace system_writer
