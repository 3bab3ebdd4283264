#include "desktop/src/activation/plan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/src/account_storage/atomic.hpp"
#include "core/src/digest/digest.hpp"
#include "core/src/encoding/utf8.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/files/files.hpp"
#include "core/src/paths/paths.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/messages.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/activation/authorization.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/files.hpp"
#include "privileged/references/references.hpp"
#include "writer_digest.hpp"

namespace vantoria_desktop::activation {

namespace {

namespace authorization = vantoria_core::authorization;
using vantoria_core::paths::join;

constexpr const char* failure_text =
    "Não foi possível concluir a instalação. Tente novamente. Se o problema persistir, entre em "
    "contato com o suporte. Código: VT-201-"_tr;

constexpr size_t output_size = 8192;
constexpr uint64_t read_back_limit = 1'048'576;
// The writer is a small executable; anything far larger is not it.
constexpr uint64_t writer_limit = 64ull << 20;

constexpr uint16_t launcher_area = 100, read_back_area = 107;
constexpr uint16_t launch_failed = 1, no_completion = 2;
constexpr uint16_t still_there = 1, unreadable = 2, different = 3;

enum Stage {
    stage_folder = 2,
    request_file = 3,
    writer_file = 4,
    launch = 5,
    outcome = 6,
    read_back = 7
};

struct Failure {
    Stage stage;
    // What failed: a support code is shown after the message; any other detail stays hidden.
    vantoria_core::Error error;
    // The file or folder the failure concerns, named after the message; empty when none is known.
    std::string concerns;
};
using Step = std::expected<void, Failure>;

std::unexpected<Failure> at(Stage stage, vantoria_core::Error error, std::string concerns = {}) {
    return std::unexpected(Failure{stage, std::move(error), std::move(concerns)});
}

// The digest of the only writer a step runs: the one built with this application.
std::string& expected_digest() {
    static std::string digest = system_writer::built_digest();
    return digest;
}

int operation_digit(authorization::Operation operation) {
    switch (operation) {
        case authorization::Operation::register_library:
            return 1;
        case authorization::Operation::install:
            return 2;
        case authorization::Operation::unregister_library:
            return 3;
        case authorization::Operation::uninstall:
            return 4;
    }
    return 0;
}

std::string failure_message(authorization::Operation operation, const Failure& failure) {
    char code[16];
    std::snprintf(code, sizeof code, "%d%02d.", operation_digit(operation),
                  static_cast<int>(failure.stage));
    std::string message = failure_text + std::string(code);
    if (failure.error.is(vantoria_core::Error::Kind::support))
        message += " " + failure.error.code();
    if (!failure.concerns.empty()) message += " (" + failure.concerns + ")";
    return message;
}

// What the support codes of the privileged road tell of the file or folder they concern: the
// launcher's check 3 is its stage in root's temporary folder, checks 4 to 8 its copy of the
// writer; the items of the file steps and of the read-back are the request's files (from 1);
// the writer's checks 7 and 9 are the HFS form of the library folder; the registration's steps,
// the verified write of the property list and the removal concern the library's system-wide
// records, item 2 the property list and any other item the Service Center XML.
constexpr uint16_t launcher_stage = 3, writer_copy_first = 4, writer_copy_last = 8;
constexpr const char* launcher_temporary = "/tmp";
constexpr uint16_t install_area = 101, uninstall_area = 105;
constexpr uint16_t writer_area = 102, folder_form = 7, folder_form_differs = 9;
constexpr uint16_t registration_area = 103, system_list_area = 104, removal_area = 106;
constexpr uint64_t list_item = 2;

// The file or folder that a support code of this step concerns; empty for a code that concerns
// none the user could look at (the launch itself, the request the writer reads).
std::string concerned_by(const Plan& plan, const std::string& writer, std::string_view support) {
    auto found = diagnostics::decode(support);
    if (!found) return "";
    const auto [area, item, check] = *found;
    const auto& files = plan.verified.files;
    if (area == launcher_area && check == launcher_stage) return launcher_temporary;
    if (area == launcher_area)
        return check >= writer_copy_first && check <= writer_copy_last ? writer : "";
    if (area == install_area || area == uninstall_area || area == read_back_area)
        return item >= 1 && item <= files.size() ? files[item - 1].first : "";
    const auto& record = plan.verified.manifest.registration;
    if (!record) return "";
    if (area == writer_area)
        return check == folder_form || check == folder_form_differs ? record->library : "";
    const std::string list = references::system_property_list(record->name);
    if (area == system_list_area || (area == registration_area && item == list_item) ||
        (area == removal_area && item == list_item))
        return list;
    if (area == registration_area || area == removal_area)
        return references::service_center_xml(record->name);
    return "";
}

// A failure of the launch or of the writer, naming what its support code concerns.
std::unexpected<Failure> reported(const Plan& plan, const std::string& writer, Stage stage,
                                  std::string support) {
    std::string concerns = concerned_by(plan, writer, support);
    return at(stage, vantoria_core::Error::support(std::move(support)), std::move(concerns));
}

// A folder that no other user can change: a real folder, owned by this user or root, and not
// writable by others unless sticky (where others cannot move or remove what is not theirs).
bool closed_to_others(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid() && st.st_uid != 0) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The folder TMPDIR names, resolved, when it and every folder above it are closed to others;
// else the system's temporary folder. The stage is made there and then reached by its path,
// also by root, so no other user may be able to swap any part of that path.
std::string temporary_folder() {
    const char* named = std::getenv("TMPDIR");
    if (!named || named[0] != '/') return "/tmp";
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(named, nullptr), &std::free);
    if (!resolved) return "/tmp";
    std::string path = resolved.get();
    for (size_t end = path.size(); end != std::string::npos;) {
        std::string folder = end == 0 ? "/" : path.substr(0, end);
        struct stat st {};
        if (lstat(folder.c_str(), &st) != 0 || !closed_to_others(st)) return "/tmp";
        end = end == 0 ? std::string::npos : path.rfind('/', end - 1);
    }
    return path;
}

// The stage folder, removed with what it holds when the step ends, whatever its outcome. It
// is private to this user and holds only files the step wrote.
class StageFolder {
  public:
    // A failure names the temporary folder the stage was to be made in.
    static std::expected<StageFolder, Failure> create() {
        const std::string temporary = temporary_folder();
        std::string path = join(temporary, "vt-authorize-" + vantoria_core::random::uuid_v4());
        if (mkdir(path.c_str(), 0700) != 0) return not_made(temporary);
        StageFolder folder(path);
        if (chmod(path.c_str(), 0700) != 0) return not_made(temporary);
        return folder;
    }
    StageFolder(StageFolder&& other) noexcept : path_(std::exchange(other.path_, "")) {}
    StageFolder& operator=(StageFolder&&) = delete;
    ~StageFolder() { remove(); }

    const std::string& path() const { return path_; }

  private:
    explicit StageFolder(std::string path) : path_(std::move(path)) {}

    // The system's error of the stage not made in `temporary`, with its number and that folder.
    static std::unexpected<Failure> not_made(const std::string& temporary) {
        vantoria_core::Error error = vantoria_core::Error::os(errno, temporary);
        return at(stage_folder, std::move(error), temporary);
    }

    void remove() {
        if (path_.empty()) return;
        vantoria_core::UniqueFd fd(
            open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // What cannot be removed stays: a stage is only ever read by the launcher it was for.
        if (fd)
            (void)vantoria_core::files::for_each_entry(
                std::move(fd), [](int folder, const dirent& entry) -> vantoria_core::Result<void> {
                    unlinkat(folder, entry.d_name, 0);
                    return {};
                });
        rmdir(path_.c_str());
    }

    std::string path_;
};

Step write_stage_file(const std::string& path, std::string_view bytes, Stage stage) {
    auto written = vantoria_core::account_storage::atomic(path, bytes);
    if (!written) return at(stage, std::move(written).error(), path);
    return {};
}

bool usable_path(const std::string& path) {
    return path.find('\0') == std::string::npos && vantoria_core::encoding::is_valid_utf8(path);
}

// Lines split at line feeds, a carriage return before a line feed dropped with it.
bool has_line(std::string_view output, std::string_view expected) {
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line == expected) return true;
        if (end == std::string_view::npos) break;
        output.remove_prefix(end + 1);
    }
    return false;
}

std::string support_code_or(std::string_view output, uint16_t check) {
    return diagnostics::extract(output).value_or(diagnostics::code(launcher_area, 0, check));
}

Step judge(const Plan& plan, const std::string& writer, int32_t status, std::string_view output) {
    if (status != 0) return reported(plan, writer, launch, support_code_or(output, launch_failed));
    if (!has_line(output, plan.verified.completion_line()))
        return reported(plan, writer, outcome, support_code_or(output, no_completion));
    return {};
}

// The first file that is not as the request meant it: still there after "uninstall", missing
// or different after any other operation.
Step read_back_files(const Plan& plan) {
    bool removing = plan.verified.operation == authorization::Operation::uninstall;
    uint64_t item = 0;
    for (const auto& [path, bytes] : plan.verified.files) {
        ++item;
        if (removing) {
            struct stat st {};
            if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
                return at(read_back, diagnostics::support(read_back_area, item, still_there), path);
            continue;
        }
        auto found = vantoria_privileged::kontakt::read(path, read_back_limit);
        if (!found)
            return at(read_back, diagnostics::support(read_back_area, item, unreadable), path);
        if (*found != bytes)
            return at(read_back, diagnostics::support(read_back_area, item, different), path);
    }
    return {};
}

Step run(const Plan& plan, const std::string& resources) {
    auto folder = StageFolder::create();
    if (!folder) return std::unexpected(folder.error());
    std::string request = join(folder->path(), "authorization.json");
    TRY(write_stage_file(request, plan.envelope, request_file));
    // The launcher copies the writer from the resources folder itself: the root broker runs
    // no other writer, and none from a folder of this user's.
    std::string writer = join(resources, writer_name);
    auto bytes = vantoria_privileged::kontakt::read(writer, writer_limit);
    if (!bytes) return at(writer_file, std::move(bytes).error(), writer);
    std::string digest = authorization::hex(vantoria_core::digest::sha256(*bytes));
    if (digest != expected_digest())
        return at(writer_file, "Executável auxiliar desconhecido"_tr, writer);
    if (!usable_path(writer) || !usable_path(request))
        return at(writer_file, vantoria_core::messages::invalid_path);

    char buffer[output_size] = {};
    int32_t status =
        rx_authorize(writer.c_str(), request.c_str(), digest.c_str(), buffer, sizeof buffer);
    std::string output = vantoria_core::encoding::utf8_lossy({buffer, std::strlen(buffer)});
    TRY(judge(plan, writer, status, output));
    return read_back_files(plan);
}

}  // namespace

Result<void> Plan::apply(const std::string& resources) const {
    auto done = run(*this, resources);
    if (!done) return vantoria_core::fail(failure_message(verified.operation, done.error()));
    return {};
}

std::string use_writer_digest(std::string digest) {
    std::swap(expected_digest(), digest);
    return digest;
}

Result<Plan> registration_plan(authorization::Operation operation, uint32_t product,
                               const vantoria_core::registration::Metadata& record,
                               std::optional<std::string> installation) {
    if (!authorization::is_registration(operation))
        return vantoria_core::fail("Unsupported request");
    Plan plan;
    plan.envelope = authorization::envelope(
        authorization::registration_request(operation, product, record, std::move(installation)));
    plan.verified = TRY(authorization::verify(plan.envelope));
    return plan;
}

}  // namespace vantoria_desktop::activation
