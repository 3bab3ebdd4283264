/*
 * Runs small system tools through command and checks what comes back: standard output after
 * success, an error text otherwise. A tool that ran and failed gives a general message with its
 * base name; one that could not be started gives the system's error with its full path.
 */
#include "desktop/src/kontakt/command.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/src/result/result.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::os_error_text;
using vantoria_desktop::kontakt::command;

TEST(Command, PassesArgumentsUnchangedWithoutAShell) {
    // printf repeats its format for each argument. A shell would have expanded $HOME and *, and
    // the last lone bar is the empty argument.
    EXPECT_EQ(MUST(command("/usr/bin/printf", {"%s|", "a  b", "$HOME", ";", "*", ""})),
              "a  b|$HOME|;|*||");
}

TEST(Command, ReturnsStandardOutputOnlyAndGivesAnEmptyInput) {
    EXPECT_EQ(MUST(command("/bin/sh", {"-c", "echo out; echo err >&2"})), "out\n");
    EXPECT_EQ(MUST(command("/bin/cat", {})), "") << "standard input is empty";
    ::setenv("VT_COMMAND_TEST", "inherited", 1);
    EXPECT_EQ(MUST(command("/bin/sh", {"-c", "printf %s \"$VT_COMMAND_TEST\""})), "inherited");
    ::unsetenv("VT_COMMAND_TEST");
}

TEST(Command, DrainsBothOutputsOfAChattyTool) {
    // 1 MiB to standard error first: a caller reading only standard output would deadlock.
    auto output = MUST(command(
        "/bin/sh", {"-c",
                    "head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero | tr '\\0' x; "
                    "head -c 1048576 /dev/zero >&2"}));
    // 1 << 20 is 1048576: all of standard output, and none of the zero bytes written to standard
    // error around it.
    EXPECT_EQ(output, std::string(1 << 20, 'x'));
}

TEST(Command, FailuresNameTheTool) {
    EXPECT_EQ(command("/bin/false", {}).error().text(),
              "Não foi possível concluir a operação (false)");
    // Output written before the failure is dropped.
    EXPECT_EQ(command("/bin/sh", {"-c", "echo partial; exit 3"}).error().text(),
              "Não foi possível concluir a operação (sh)");
    // Here the shell kills itself, so it ends by a signal and has no exit code; the message stays
    // the same.
    EXPECT_EQ(command("/bin/sh", {"-c", "kill -9 $$"}).error().text(),
              "Não foi possível concluir a operação (sh)");

    vantoria_test::TempDir dir;
    // The byte FF in the name must become U+FFFD, so that the message remains valid UTF-8.
    std::string odd = dir / "fa\xffil";
    ASSERT_EQ(::symlink("/bin/false", odd.c_str()), 0);
    EXPECT_EQ(command(odd, {}).error().text(), "Não foi possível concluir a operação (fa\uFFFDil)");
}

TEST(Command, ToolsThatCannotStartGiveTheSystemError) {
    EXPECT_EQ(command("/nonexistent/tool", {}).error().text(),
              os_error_text(ENOENT) + " (/nonexistent/tool)");
    vantoria_test::TempDir dir;
    vantoria_test::write_file(dir / "data", "#!/bin/sh\n");
    ::chmod((dir / "data").c_str(), 0644);
    EXPECT_EQ(command(dir / "data", {}).error().text(),
              os_error_text(EACCES) + " (" + (dir / "data") + ")");
    // The explicit length keeps the NUL inside the argument. A C string would end at "a", so the
    // call is refused instead.
    EXPECT_EQ(command("/bin/echo", {std::string("a\0b", 3)}).error().text(), os_error_text(EINVAL));
}
