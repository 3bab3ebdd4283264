#include "writer/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/result/page_text.hpp"
#include "writer/walk.hpp"

namespace system_writer {

using vantoria_core::UniqueFd;

namespace {

constexpr uint32_t entry_limit = 64;
constexpr size_t path_limit = 1024;
constexpr gid_t admin_group = 80;

enum Check : uint16_t {
    folder_status = 1,
    folder_unsafe = 2,
    root_open = 3,
    path_form = 4,
    component_form = 5,
    folder_create = 6,
    folder_open = 7,
    no_component = 8,
    target_open = 9,
    target_status = 10,
    target_owner = 11,
    target_seek = 13,
    target_content = 14,
    target_changed = 15,
    target_mode = 16,
    write_count = 17,
    write_root = 18,
    write_gone = 20,
    temporary_create = 21,
    temporary_write = 22,
    final_link = 23,
    remove_count = 24,
    remove_root = 25,
    remove_record = 26,
    remove_changed = 27,
    remove_name = 28,
    remove_flush = 29,
    remove_still = 30,
    temporary_owner = 47,
    temporary_mode = 48,
    temporary_flush = 49,
};

// The folder rule: a folder, owned by root, writable by others only with the sticky bit, by
// its group only when that group is the administrators'.
void safe_directory(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) fail_check(folder_status);
    if (st.st_uid != 0) fail_check(folder_unsafe);
    if (st.st_mode & S_ISVTX) return;
    if (st.st_mode & S_IWOTH) fail_check(folder_unsafe);
    if ((st.st_mode & S_IWGRP) && st.st_gid != admin_group) fail_check(folder_unsafe);
}

// The descriptor of the folder that holds `path`, creating missing folders when asked; -1 when
// a folder is missing and creation is off.
int open_parent(const char* path, Leaf& leaf, bool create) {
    int root = open_folder(AT_FDCWD, "/");
    if (root < 0) fail_check(root_open);
    safe_directory(root);
    std::string_view text(path);
    if (text.size() >= path_limit || !text.starts_with('/')) fail_check(path_form);
    static const WalkChecks checks{no_component, component_form, folder_create, folder_open};
    return descend(root, text, leaf, create, checks, [](int fd, size_t) { safe_directory(fd); });
}

void compare_content(int fd, const unsigned char* data, size_t len) {
    if (::lseek(fd, 0, SEEK_SET) != 0) fail_check(target_seek);
    char block[4096];
    size_t offset = 0;
    while (true) {
        auto n = vantoria_core::read_some(fd, block, sizeof block);
        if (!n) fail_check(target_content);
        if (*n == 0) break;
        size_t got = *n;
        if (got > len - offset || std::memcmp(block, data + offset, got) != 0)
            fail_check(target_content);
        offset += got;
    }
    if (offset != len) fail_check(target_content);
}

// The open file must still be the one the folder names, with one link and the wanted size.
void confirm_identity(int folder, const char* leaf, int fd, size_t len) {
    struct stat open_st {
    }, name_st{};
    if (::fstat(fd, &open_st) != 0 || ::fstatat(folder, leaf, &name_st, AT_SYMLINK_NOFOLLOW) != 0)
        fail_check(target_changed);
    if (open_st.st_nlink != 1 || static_cast<size_t>(open_st.st_size) != len ||
        open_st.st_dev != name_st.st_dev || open_st.st_ino != name_st.st_ino)
        fail_check(target_changed);
}

// 0 when the target is absent, 1 when it is the same file as wanted; any other state ends the
// process. The final pass of a write also takes group and others' write access away.
int matches(int folder, const char* leaf, const unsigned char* data, size_t len, bool final_pass) {
    UniqueFd file(
        ::openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT) return 0;
        fail_check(target_open);
    }
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        static_cast<size_t>(st.st_size) != len)
        fail_check(target_status);
    if (st.st_uid != 0) fail_check(target_owner);
    compare_content(fd, data, len);
    confirm_identity(folder, leaf, fd, len);
    if (final_pass && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        struct stat after {};
        if (::fchmod(fd, 0644) != 0 || !vantoria_core::flush(fd) || ::fstat(fd, &after) != 0 ||
            (after.st_mode & 07777) != 0644)
            fail_check(target_mode);
        compare_content(fd, data, len);
        confirm_identity(folder, leaf, fd, len);
    }
    return 1;
}

// What the first pass learns of an entry, for the second.
struct Pending {
    UniqueFd folder;
    Leaf leaf = {};
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Writes a new file under a temporary name and links it to its name, which must not exist.
void write_new(const Pending& p, const run::Entry& entry) {
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, ".rx-activation-%d-%08x-%08x",
                  static_cast<int>(::getpid()), ::arc4random(), ::arc4random());
    const int folder = p.folder.get();
    UniqueFd file(
        ::openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail_check(temporary_create);
    auto fail_removing = [&](uint16_t check) {
        ::unlinkat(folder, temporary, 0);
        fail_check(check);
    };
    bool written =
        vantoria_core::write_all(
            file.get(), std::string_view(reinterpret_cast<const char*>(entry.data), entry.len))
            .has_value();
    if (::fchown(file.get(), 0, 0) != 0) fail_removing(temporary_owner);
    if (::fchmod(file.get(), 0644) != 0) fail_removing(temporary_mode);
    if (!vantoria_core::flush(file.get())) fail_removing(temporary_flush);
    file.reset();
    if (!written) fail_removing(temporary_write);
    if (::linkat(folder, temporary, folder, p.leaf, 0) != 0) fail_removing(final_link);
    ::unlinkat(folder, temporary, 0);
}

void check_list(uint32_t count, uint16_t too_many, uint16_t not_root) {
    if (count > entry_limit) {
        set_item(0);
        fail_check(too_many);
    }
    if (::geteuid() != 0) fail_check(not_root);
}

void confirm(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

}  // namespace

}  // namespace system_writer

using namespace system_writer;

extern "C" int32_t rx_write_files(uint32_t count, const run::Entry* entries) {
    check_list(count, write_count, write_root);
    Pending pending[entry_limit];
    for (uint32_t i = 0; i < count; ++i) {
        set_item(i + 1);
        Pending& p = pending[i];
        p.folder.reset(open_parent(entries[i].path, p.leaf, true));
        p.present = matches(p.folder.get(), p.leaf, entries[i].data, entries[i].len, false) == 1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        set_item(i + 1);
        Pending& p = pending[i];
        if (!p.present) {
            write_new(p, entries[i]);
        } else if (matches(p.folder.get(), p.leaf, entries[i].data, entries[i].len, true) == 0) {
            fail_check(write_gone);
        }
        p.folder.reset();
    }
    confirm("Arquivos de configuração verificados e instalados."_tr);
    return 0;
}

extern "C" int32_t rx_remove_files(uint32_t count, const run::Entry* entries) {
    check_list(count, remove_count, remove_root);
    Pending pending[entry_limit];
    for (uint32_t i = 0; i < count; ++i) {
        set_item(i + 1);
        Pending& p = pending[i];
        p.folder.reset(open_parent(entries[i].path, p.leaf, false));
        if (!p.folder) continue;
        p.present = matches(p.folder.get(), p.leaf, entries[i].data, entries[i].len, false) == 1;
        if (!p.present) continue;
        struct stat st {};
        if (::fstatat(p.folder.get(), p.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail_check(remove_record);
        p.device = st.st_dev;
        p.inode = st.st_ino;
    }
    for (uint32_t i = 0; i < count; ++i) {
        set_item(i + 1);
        Pending& p = pending[i];
        if (p.present) {
            const int folder = p.folder.get();
            if (matches(folder, p.leaf, entries[i].data, entries[i].len, false) == 0)
                fail_check(remove_changed);
            struct stat st {};
            if (::fstatat(folder, p.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != p.device ||
                st.st_ino != p.inode)
                fail_check(remove_changed);
            if (::unlinkat(folder, p.leaf, 0) != 0) fail_check(remove_name);
            if (!vantoria_core::flush(folder)) fail_check(remove_flush);
            if (::fstatat(folder, p.leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
                fail_check(remove_still);
        }
        p.folder.reset();
    }
    confirm("Arquivos de configuração removidos."_tr);
    return 0;
}
