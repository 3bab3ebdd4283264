// The table of the page's commands: what a server of commands may bind to it, and the page's
// copy of it, which the build checks in ui/app/commands.js.
#include "desktop/src/commands/commands.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

namespace commands = vantoria_desktop::commands;
using commands::Kind;

// Checks the command table at compile time and at run time. The static assertions pass lists of
// names, with this function choosing the kind, to binds_exactly(), so a wrong answer stops the
// build before any test runs. The tests then cover which names the account panel answers, and how
// the block generated from the table replaces the one in the page's script.
constexpr bool main_thread(const commands::Command& command) {
    return command.kind == Kind::main_thread;
}

constexpr std::array<std::string_view, 6> all = {"quit",           "openPurchase",
                                                 "pauseTransfer",  "resumeTransfer",
                                                 "cancelTransfer", "confirmationReply"};
// `quit` stands in for `openPurchase`, so the length is still six: comparing sizes alone would let
// this list through.
constexpr std::array<std::string_view, 6> twice = {
    "quit", "quit", "pauseTransfer", "resumeTransfer", "cancelTransfer", "confirmationReply"};
constexpr std::array<std::string_view, 5> one_short = {"quit", "openPurchase", "pauseTransfer",
                                                       "resumeTransfer", "cancelTransfer"};
constexpr std::array<std::string_view, 6> another_kind = {
    "quit", "openPurchase", "login", "resumeTransfer", "cancelTransfer", "confirmationReply"};
// `confirm` is only the beginning of `confirmationReply`; names have to match whole.
constexpr std::array<std::string_view, 6> undeclared = {
    "quit", "openPurchase", "pauseTransfer", "resumeTransfer", "cancelTransfer", "confirm"};

// A server binds each command of its kinds once, and nothing else.
static_assert(commands::binds_exactly(all, main_thread));
static_assert(!commands::binds_exactly(twice, main_thread));
static_assert(!commands::binds_exactly(one_short, main_thread));
static_assert(!commands::binds_exactly(another_kind, main_thread));
static_assert(!commands::binds_exactly(undeclared, main_thread));

TEST(PageCommands, TheAccountPanelIsAnsweredForItsCommandsAndItsUnknownNames) {
    EXPECT_TRUE(commands::answers_account_panel("accountPassword"));
    // A name that is no command can still belong to the panel, but an empty one does not.
    EXPECT_TRUE(commands::answers_account_panel("accountWhatever"));
    EXPECT_FALSE(commands::answers_account_panel("login"));
    EXPECT_FALSE(commands::answers_account_panel(""));
}

TEST(PageCommands, TheBlockOfTheScriptIsReplacedAndNothingElse) {
    const std::string block = commands::page_block();
    // An assertion that ends the test, since the checks below rely on the block being whole lines
    // from its first marker to its last.
    ASSERT_TRUE(block.starts_with(std::string(commands::page_block_first) + "\n"));
    ASSERT_TRUE(block.ends_with(std::string(commands::page_block_last) + "\n"));
    // Every job with its dock title, and no command of another kind among the jobs.
    EXPECT_NE(block.find("  uninstall: ['Desinstalação não concluída', 'Tente desinstalar"),
              std::string::npos);
    // A job may have a title and no hint, which is then written as a bare null, not as a quoted
    // string.
    EXPECT_NE(block.find("  discardInstallation: ['Instalação não concluída', null]"),
              std::string::npos);
    EXPECT_EQ(block.find("'paths'"), std::string::npos);

    // An outdated block with script text on both sides, to show that the text around it comes
    // through unchanged.
    const std::string stale = std::string("'use strict';\nlet a = 1;\n") +
                              std::string(commands::page_block_first) +
                              "\nconst LIBRARY_JOBS = ['install'];\n" +
                              std::string(commands::page_block_last) + "\nconst b = 2;\n";
    EXPECT_EQ(commands::with_page_block(stale),
              "'use strict';\nlet a = 1;\n" + block + "const b = 2;\n");
    // Replacing a block that is already current changes nothing, so the step can be repeated.
    EXPECT_EQ(commands::with_page_block(*commands::with_page_block(stale)),
              commands::with_page_block(stale));

    // In the last case both markers are present, but the first follows "// " on its line, and a
    // marker counts only when it starts the line.
    const struct {
        const char* name;
        std::string script;
    } without[] = {
        {"no block", "const LIBRARY_JOBS = [];\n"},
        {"no end", std::string(commands::page_block_first) + "\nconst x = 1;\n"},
        {"the first line inside another", "// " + std::string(commands::page_block_first) + "\n" +
                                              std::string(commands::page_block_last) + "\n"},
    };
    for (const auto& c : without) {
        SCOPED_TRACE(c.name);
        // The result is empty rather than the unchanged script, so a caller can tell a missing
        // block from a current one.
        EXPECT_EQ(commands::with_page_block(c.script), std::nullopt);
    }
}

}  // namespace
