#include "tests/writer/harness.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/src/fd/read.hpp"
#include "core/src/fd/unique_fd.hpp"
#include "core/src/registration/product_hints.hpp"
#include "privileged/kontakt/hfs.hpp"
#include "tests/support/private_root/private_root.hpp"
#include "tests/support/temp_dir.hpp"

namespace writer_test {

std::function<void()> before_link;
std::function<void(const char* name)> before_unlink;

namespace {

using vantoria_core::UniqueFd;

// Forks; the child sends its standard output into a pipe and runs `child`, which never returns.
Outcome in_child(const std::function<void()>& child) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {-1, ""};
    }
    UniqueFd out_read(fds[0]), out_write(fds[1]);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return {-1, ""};
    }
    if (pid == 0) {
        ::dup2(out_write.get(), STDOUT_FILENO);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::umask(077);
        child();
        ::_exit(127);
    }
    out_write.reset();
    auto output = vantoria_core::read_all(out_read.get(), SIZE_MAX);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!output)
        ADD_FAILURE() << "the writer's output could not be read: " << output.error().text();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, output.value_or("")};
}

std::string staged_writer() {
    const std::string stage = "/tmp/vt-writer-stage", helper = stage + "/helper";
    if (!present(helper)) {
        make_folder(stage, 0755);
        vantoria_test::write_file(helper, vantoria_test::read_file(VT_SYSTEM_WRITER));
        ::chmod(helper.c_str(), 0755);
    }
    return helper;
}

}  // namespace

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "status " << outcome.status << ", output \"" << outcome.output << "\"";
}

Outcome capture(const std::function<void()>& step) {
    return in_child([&] {
        step();
        std::fflush(stdout);
        ::_exit(0);
    });
}

Outcome run_writer(const std::vector<std::string>& arguments, uid_t uid, size_t address_space) {
    std::string helper = staged_writer();
    std::vector<char*> argv{helper.data()};
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
    char* envp[] = {path, nullptr};
    return in_child([&] {
        if (uid != 0 && (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
            ::_exit(126);
        struct rlimit limit {
            address_space, address_space
        };
        if (address_space != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        ::execve(helper.c_str(), argv.data(), envp);
    });
}

Facts facts(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return {};
    }
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid, st.st_ino};
}

void make_folder(const std::string& path, mode_t mode, uid_t uid, gid_t gid) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        ADD_FAILURE() << "mkdir " << path << ": " << std::strerror(errno);
    if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid, gid) != 0)
        ADD_FAILURE() << "chmod/chown " << path << ": " << std::strerror(errno);
}

vantoria_core::registration::Metadata library_record(const std::string& name,
                                                     const std::string& hu) {
    vantoria_core::registration::Metadata record;
    record.xml = MUST(vantoria_core::registration::extract(
        "<ProductHints><Product><Name>" + name + "</Name><HU>" + hu +
        "</HU><JDX>J</JDX></Product></ProductHints>"));
    record.name = name;
    record.hu = hu;
    record.jdx = "J";
    record.contentVersion = "1.0.0";
    record.library = "/Users/Shared/" + name;
    record.hfs = MUST(vantoria_privileged::kontakt::hfs(record.library));
    return record;
}

}  // namespace writer_test

// The writer's calls of linkat and unlinkat come here (the test executable is linked with
// --wrap), so that a test can act at that moment.
extern "C" int __real_linkat(int, const char*, int, const char*, int);
extern "C" int __real_unlinkat(int, const char*, int);

extern "C" int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to,
                             int flags) {
    if (auto hook = std::exchange(writer_test::before_link, nullptr)) hook();
    return __real_linkat(from_folder, from, to_folder, to, flags);
}

extern "C" int __wrap_unlinkat(int folder, const char* name, int flags) {
    if (writer_test::before_unlink) writer_test::before_unlink(name);
    return __real_unlinkat(folder, name, flags);
}
