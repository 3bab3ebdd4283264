// The privileged writer: run as root by the launcher with one request file, it checks the
// request, carries out its one operation and prints the outcome on standard output (one
// completion line, or one support code).
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "core/src/authorization/authorization.hpp"
#include "core/src/fd/io_buffer.hpp"
#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/result/messages.hpp"
#include "privileged/diagnostics/diagnostics.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "writer/files.hpp"
#include "writer/registration.hpp"

namespace system_writer {

namespace {

namespace authorization = vantoria_core::authorization;
using vantoria_core::fail;
using vantoria_core::Result;
using vantoria_core::UniqueFd;
using vantoria_core::authorization::Operation;
using vantoria_desktop::diagnostics::Diagnostic;

constexpr uint16_t writer_area = 102;
constexpr size_t request_file_limit = 50'331'648;

enum Check : uint16_t {
    not_root = 1,
    arguments = 2,
    request_open = 3,
    request_status = 4,
    request_read = 5,
    request_check = 6,
    folder_hfs = 7,
    request_kind = 8,
    hfs_differs = 9,
    plain_message = 99,  // a failure that carries no support code of its own
};

Diagnostic writer_check(Check check) {
    return Diagnostic{writer_area, 0, check};
}

Result<std::string> code(Check check) {
    return fail(vantoria_desktop::diagnostics::support(writer_area, 0, check));
}

// Reads to the end of the file, never more than the request file limit. Room for `expected`
// bytes is made at once, so that the text is never copied while it grows.
Result<std::string> read_whole(int fd, size_t expected) {
    std::string bytes;
    bytes.reserve(expected);
    vantoria_core::IoBuffer buffer(65536);
    while (bytes.size() < request_file_limit) {
        size_t want = std::min(buffer.size(), request_file_limit - bytes.size());
        size_t n = TRY(vantoria_core::read_some(fd, buffer.data(), want));
        if (n == 0) break;
        bytes.append(buffer.data(), n);
    }
    return bytes;
}

// The request file: opened without following a final link and without blocking (a named pipe
// is then refused by its type), a regular file within the limit.
Result<std::string> read_request(const char* path) {
    UniqueFd file(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return code(request_open);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return code(request_status);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > request_file_limit)
        return code(request_kind);
    return writer_check(request_read)
        .diagnostic(read_whole(file.get(), static_cast<size_t>(st.st_size)));
}

// A "register" must name its folder exactly as the HFS form computed here does.
Result<void> check_folder_form(const vantoria_core::registration::Metadata& record) {
    std::string form =
        TRY(writer_check(folder_hfs).diagnostic(vantoria_privileged::kontakt::hfs(record.library)));
    if (form != record.hfs)
        return fail(vantoria_desktop::diagnostics::support(writer_area, 0, hfs_differs));
    return {};
}

std::vector<run::Entry> entries_of(const authorization::Verified& verified) {
    std::vector<run::Entry> entries;
    for (const auto& [path, bytes] : verified.files)
        entries.push_back(
            {path.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    return entries;
}

Result<void> change_records(const authorization::Verified& verified) {
    const auto& record = verified.manifest.registration;
    if (!record) return fail("Registro ausente");
    if (verified.operation == Operation::register_library)
        return vantoria_desktop::kontakt::register_system(*record);
    return vantoria_desktop::references::remove_system(*record);
}

// Carries out the request; the completion line on success.
Result<std::string> carry_out(int argc, char** argv) {
    if (::geteuid() != 0) return code(not_root);
    if (argc != 2) return code(arguments);
    std::string text = TRY(read_request(argv[1]));
    authorization::Verified verified =
        TRY(writer_check(request_check).diagnostic(authorization::verify(text)));
    Operation operation = verified.operation;
    if (operation == Operation::register_library)
        TRY(check_folder_form(*verified.manifest.registration));

    for (const auto& file : verified.files)
        if (file.first.find('\0') != std::string::npos)
            return fail(vantoria_core::messages::invalid_destination);
    std::vector<run::Entry> entries = entries_of(verified);
    auto count = static_cast<uint32_t>(entries.size());
    bool removing = operation == Operation::uninstall;
    rx_diagnostic_context(removing ? 105 : 101, 0);
    int32_t status =
        removing ? rx_remove_files(count, entries.data()) : rx_write_files(count, entries.data());
    if (status != 0) return fail("Não foi possível concluir a configuração.");
    if (authorization::is_registration(operation)) TRY(change_records(verified));
    return verified.completion_line() + "\n";
}

int main(int argc, char** argv) {
    // Root's memory, the request among it, is never written to a core file.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit no_core {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);
    // An internal fault prints nothing.
    std::set_terminate([] { std::_Exit(101); });
    auto outcome = carry_out(argc, argv);
    if (outcome) {
        std::fputs(outcome->c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }
    const vantoria_core::Error& failure = outcome.error();
    const std::string shown =
        failure.is(vantoria_core::Error::Kind::support)
            ? failure.code()
            : vantoria_desktop::diagnostics::code(writer_area, 0, plain_message);
    std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
    return 1;
}

}  // namespace

}  // namespace system_writer

int main(int argc, char** argv) {
    return system_writer::main(argc, argv);
}
