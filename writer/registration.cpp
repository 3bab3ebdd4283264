#include "writer/registration.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "core/src/random/random.hpp"
#include "core/src/registration/product_hints.hpp"
#include "core/src/result/messages.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "privileged/kontakt/preferences.hpp"
#include "privileged/platform/plist/plist.hpp"
#include "privileged/references/references.hpp"
#include "writer/files.hpp"
#include "writer/walk.hpp"

namespace {

using namespace system_writer;

constexpr size_t path_limit = 1024;
constexpr uint64_t xml_limit = 33'554'432;
constexpr uint64_t plist_limit = 1'048'576;

enum Check : uint16_t {
    fine = 0,
    folder_status = 31,
    folder_unsafe = 32,
    folder_tighten = 33,
    outside_library = 34,
    root_open = 35,
    path_length = 36,
    component_form = 37,
    folder_create = 38,
    folder_open = 39,
    no_component = 40,
    target_status = 41,
    target_unsafe = 42,
    temporary_create = 43,
    temporary_write = 44,
    rename_over = 46,
    temporary_owner = 50,
    temporary_mode = 51,
    temporary_flush = 52,
    damaged_open = 53,
    damaged_read = 54,
    damaged_changed = 55,
    damaged_name = 56,
    damaged_rename = 57,
    damaged_flush = 58,
};

std::string service_center_prefix() {
    return std::string(vantoria_desktop::references::service_center) + "/";
}

bool group_may_write(gid_t group) {
    return group == 0 || group == 80;
}

bool loosely_writable(const struct stat& st) {
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && !group_may_write(st.st_gid));
}

// The registration folder rule; a folder that may be corrected loses its group and others'
// write access instead of being refused.
void registration_directory(int fd, bool may_tighten) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) fail_check(folder_status);
    if (st.st_uid != 0) fail_check(folder_unsafe);
    if (!loosely_writable(st)) return;
    if (!may_tighten) fail_check(folder_unsafe);
    if (::fchmod(fd, st.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) fail_check(folder_tighten);
    if (::fstat(fd, &st) != 0 || loosely_writable(st)) fail_check(folder_tighten);
}

// The folder that holds the registration file `path`. Only the Native Instruments and Service
// Center folders (the third and fourth) of a Service Center path may be corrected.
int registration_parent(const char* path, Leaf& leaf) {
    std::string_view text(path);
    if (!text.starts_with("/Library/")) fail_check(outside_library);
    int root = open_folder(AT_FDCWD, "/");
    if (root < 0) fail_check(root_open);
    if (text.size() >= path_limit) fail_check(path_length);
    bool in_service_center = text.starts_with(service_center_prefix());
    static const WalkChecks checks{no_component, component_form, folder_create, folder_open};
    return descend(root, text, leaf, true, checks, [in_service_center](int fd, size_t depth) {
        registration_directory(fd, in_service_center && (depth == 3 || depth == 4));
    });
}

// The check that refuses the target, or `fine` when it is absent or a safe file.
Check registration_leaf(int folder, const char* leaf) {
    struct stat st {};
    if (::fstatat(folder, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? fine : target_status;
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH) || st.st_uid != 0 || st.st_nlink != 1 ||
        ((st.st_mode & S_IWGRP) && !group_may_write(st.st_gid)))
        return target_unsafe;
    return fine;
}

void require_leaf(int folder, const char* leaf) {
    if (Check refused = registration_leaf(folder, leaf); refused != fine) fail_check(refused);
}

// At most `limit` bytes of the open file; one more tells that it is longer.
std::string read_up_to(int fd, size_t limit) {
    auto bytes = vantoria_core::read_at_most(fd, limit + 1);
    if (!bytes) fail_check(damaged_read);
    return std::move(*bytes);
}

// Whether the property-list tool can change one key of a list holding `bytes` and keep the
// others, and the written list can be read back: empty, or a dictionary within the limit.
bool changeable_list(std::string_view bytes) {
    if (bytes.empty()) return true;
    if (bytes.size() > vantoria_privileged::kontakt::preferences_limit) return false;
    auto list = vantoria_desktop::platform::plist::parse(bytes);
    return list && list->dictionary;
}

}  // namespace

extern "C" int32_t rx_registration_check(const char* path) {
    Leaf leaf;
    vantoria_core::UniqueFd folder(registration_parent(path, leaf));
    require_leaf(folder.get(), leaf);
    return 0;
}

extern "C" int32_t rx_registration_replace(const char* path, const unsigned char* data,
                                           size_t len) {
    Leaf leaf;
    vantoria_core::UniqueFd owned_folder(registration_parent(path, leaf));
    const int folder = owned_folder.get();
    require_leaf(folder, leaf);
    char temporary[64];
    std::snprintf(temporary, sizeof temporary, ".rx-registration-%d-%08x",
                  static_cast<int>(::getpid()), ::arc4random());
    vantoria_core::UniqueFd file(
        ::openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) fail_check(temporary_create);
    const int fd = file.get();
    auto fail_removing = [&](uint16_t check) {
        ::unlinkat(folder, temporary, 0);
        fail_check(check);
    };
    if (!vantoria_core::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), len)))
        fail_removing(temporary_write);
    if (::fchown(fd, 0, 0) != 0) fail_removing(temporary_owner);
    if (::fchmod(fd, 0644) != 0) fail_removing(temporary_mode);
    if (!vantoria_core::flush(fd)) fail_removing(temporary_flush);
    file.reset();
    // The target may have been replaced meanwhile; the rename must not go over anything unsafe.
    if (Check refused = registration_leaf(folder, leaf); refused != fine) fail_removing(refused);
    if (::renameat(folder, temporary, folder, leaf) != 0) fail_removing(rename_over);
    return 0;
}

extern "C" int32_t rx_registration_set_aside(const char* path) {
    Leaf leaf;
    vantoria_core::UniqueFd owned_folder(registration_parent(path, leaf));
    const int folder = owned_folder.get();
    require_leaf(folder, leaf);
    vantoria_core::UniqueFd file(
        ::openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file && errno == ENOENT) return 0;
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        fail_check(damaged_open);
    if (changeable_list(read_up_to(file.get(), vantoria_privileged::kontakt::preferences_limit)))
        return 0;
    // The name must still hold the file that was read, and the kept name nothing at all.
    struct stat named {};
    if (::fstatat(folder, leaf, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        fail_check(damaged_changed);
    const std::string kept = std::string(leaf) + ".damaged-" + vantoria_core::random::uuid_v4();
    if (kept.size() >= name_limit) fail_check(damaged_name);
    if (::renameat2(folder, leaf, folder, kept.c_str(), RENAME_NOREPLACE) != 0)
        fail_check(damaged_rename);
    if (!vantoria_core::flush(folder)) fail_check(damaged_flush);
    return 0;
}

namespace vantoria_desktop::kontakt {

using vantoria_core::fail;
using vantoria_core::Result;

Result<void> register_system(const vantoria_core::registration::Metadata& record) {
    if (::geteuid() != 0) return fail("Registro administrativo exige elevação.");
    TRY(record.validate());
    if (TRY(vantoria_privileged::kontakt::hfs(record.library)) != record.hfs)
        return fail("Caminho HFS inconsistente.");
    std::string xml_path = references::service_center_xml(record.name);
    std::string plist_path = references::system_property_list(record.name);
    const uint16_t area = 103;
    rx_diagnostic_context(area, 1);
    if (rx_registration_check(xml_path.c_str()) != 0)
        return fail(diagnostics::support(area, 1, 90));
    rx_diagnostic_context(area, 2);
    if (rx_registration_check(plist_path.c_str()) != 0)
        return fail(diagnostics::support(area, 2, 90));
    rx_diagnostic_context(area, 3);
    if (rx_registration_replace(xml_path.c_str(),
                                reinterpret_cast<const unsigned char*>(record.xml.data()),
                                record.xml.size()) != 0)
        return fail(diagnostics::support(area, 3, 90));
    rx_diagnostic_context(area, 2);
    if (rx_registration_set_aside(plist_path.c_str()) != 0)
        return fail(diagnostics::support(area, 2, 90));
    TRY(vantoria_privileged::kontakt::preferences(plist_path,
                                                  {{"ContentDir", record.hfs},
                                                   {"ContentVersion", record.contentVersion},
                                                   {"HU", record.hu},
                                                   {"JDX", record.jdx},
                                                   {"Visibility", 3}},
                                                  platform::plist::shared_tool()));
    std::string written = TRY(diagnostics::diagnostic(
        vantoria_privileged::kontakt::read(xml_path, xml_limit), area, 4, 1));
    if (written != record.xml) return fail(diagnostics::support(area, 4, 2));
    return {};
}

}  // namespace vantoria_desktop::kontakt

namespace vantoria_desktop::references {

using vantoria_core::fail;
using vantoria_core::os_failure_at;
using vantoria_core::Result;
using vantoria_core::UniqueFd;

namespace {

namespace registration = vantoria_core::registration;

// Removes the regular file at `path` through folder descriptors opened without following any
// link, so that no link placed on the way can turn the removal elsewhere.
Result<void> remove_file(const std::string& path) {
    UniqueFd folder(open_folder(AT_FDCWD, "/"));
    if (!folder) return os_failure_at("/");
    std::string_view rest(path);
    for (size_t slash = rest.find('/', 1); slash != std::string_view::npos;
         slash = rest.find('/', 1)) {
        std::string name(rest.substr(1, slash - 1));
        rest.remove_prefix(slash);
        if (name.empty()) continue;
        UniqueFd next(open_folder(folder.get(), name.c_str()));
        if (!next) return os_failure_at(path);
        folder = std::move(next);
    }
    std::string leaf(rest.substr(1));
    struct stat st {};
    if (::fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return os_failure_at(path);
    if (!S_ISREG(st.st_mode)) return fail("Arquivo especial não removido");
    if (::unlinkat(folder.get(), leaf.c_str(), 0) != 0) return os_failure_at(path);
    return {};
}

// The product hints that the Service Center XML at `path` holds.
Result<registration::Hints> xml_hints(const std::string& path) {
    std::string bytes = TRY(vantoria_privileged::kontakt::read(path, xml_limit));
    if (!vantoria_core::encoding::is_valid_utf8(bytes)) return fail("XML inválido");
    return registration::parse(bytes);
}

bool same_library(const registration::Hints& hints, const registration::Metadata& record) {
    return hints.name == record.name && hints.hu == record.hu && hints.jdx == record.jdx;
}

// The system property list at `path`, which must hold a dictionary.
Result<platform::plist::Document> system_list(const std::string& path) {
    if (!vantoria_core::encoding::is_valid_utf8(path))
        return fail(vantoria_core::messages::invalid_path);
    std::string bytes = TRY(vantoria_privileged::kontakt::read(path, plist_limit));
    auto list = TRY(platform::plist::parse(bytes));
    if (!list.dictionary) return fail("Plist inválido");
    return list;
}

// Whether the list registers the library: its ContentDir, HU and JDX are the record's.
bool registers_library(const platform::plist::Document& list,
                       const registration::Metadata& record) {
    auto holds = [&](const char* key, const std::string& wanted) {
        auto found = list.entries.find(key);
        return found != list.entries.end() &&
               found->second.kind == platform::plist::Value::Kind::string &&
               found->second.text == wanted;
    };
    return holds("ContentDir", record.hfs) && holds("HU", record.hu) && holds("JDX", record.jdx);
}

// The support codes of the removal: the item names the record (1 the Service Center XML, 2 the
// system property list), the check the step.
constexpr uint16_t removal_area = 106;
enum RemovalCheck : uint16_t {
    record_query = 1,    // whether the record is there cannot be told
    record_unread = 2,   // the record cannot be read as one
    record_other = 3,    // the record describes another library, or was changed
    record_removal = 4,  // the record cannot be removed
};

// One of the two records, on its way out. A record that is gone counts as removed, also when it
// goes while a step looks at it: another run on the same records (an earlier run that is still
// finishing, or one started again at once) may remove it at any moment.
struct SystemRecord {
    std::string path;
    uint64_t item;

    std::unexpected<vantoria_core::Error> refused(uint16_t check) const {
        return fail(diagnostics::support(removal_area, item, check));
    }
    Result<bool> there() const {
        auto gone = absent(path);
        if (!gone) return fail(diagnostics::support(removal_area, item, record_query));
        return !*gone;
    }
    // After a failed step: false when the record is gone by now, else the step's code.
    Result<bool> gone_or(uint16_t check) const {
        if (TRY(there())) return refused(check);
        return false;
    }
};

}  // namespace

Result<std::string> check_xml(const registration::Metadata& record, bool* other_library) {
    TRY(record.validate());
    std::string path = service_center_xml(record.name);
    if (!same_library(TRY(xml_hints(path)), record)) {
        if (other_library) *other_library = true;
        return fail("Referência pertence a outra biblioteca");
    }
    return path;
}

Result<void> remove_system(const registration::Metadata& record) {
    TRY(record.validate());
    const SystemRecord xml{service_center_xml(record.name), 1};
    const SystemRecord list{system_property_list(record.name), 2};
    // A record that is already gone counts as removed, so that a removal that stopped halfway
    // can be run again to its end; a record that is there must still describe the library.
    bool xml_there = TRY(xml.there());
    bool list_there = TRY(list.there());
    if (xml_there) {
        bool other_library = false;
        if (!check_xml(record, &other_library)) {
            if (other_library) return xml.refused(record_other);
            xml_there = TRY(xml.gone_or(record_unread));
        }
    }
    if (list_there) {
        auto document = system_list(list.path);
        if (!document) list_there = TRY(list.gone_or(record_unread));
        if (document && !registers_library(*document, record)) return list.refused(record_other);
    }
    if (list_there && !platform::plist::system_tool().remove(list.path))
        TRY(list.gone_or(record_removal));
    if (xml_there && !remove_file(xml.path)) TRY(xml.gone_or(record_removal));
    return {};
}

}  // namespace vantoria_desktop::references
