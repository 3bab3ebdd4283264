#pragma once
// The page's commands, each declared once: its name (the "action" the page posts), its kind,
// whether it announces itself and restates the state when it fails, and the title under which
// the page's dock shows its failure. The dispatcher, the controller's handlers and the page's
// lists (the block of ui/app/commands.js that the build checks against this table) all read it;
// a name declared twice does not compile.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/json/json.hpp"
#include "core/src/result/page_text.hpp"

namespace vantoria_desktop::commands {

enum class Kind {
    // The sign-in form's steps and "Sair da conta": the form waits for an answer to each, so a
    // step refused while a job runs gets an error.
    sign_in_step,
    // The account panel's commands: answered by "accountResult" events, failures included.
    account,
    // The variants of the installation road; the dock offers to discard what they downloaded.
    installation_job,
    // The other jobs on one library (removal, relocation, clearing, discarding downloads).
    library_job,
    // The commands on a library's folder ("Local da instalação", "Abrir pasta").
    folder,
    // The other commands the controller serves (the state, the administrator-only register).
    plain,
    // The commands the main thread serves at once, also while a job runs (quit, pause, resume,
    // cancel, the answer to a dialog, the purchase link).
    main_thread,
};

struct Command {
    std::string_view name;
    Kind kind;
    // Announced with "Preparando operação" before it runs.
    bool announced = false;
    // A failure is preceded by a fresh state event (a job, or a folder command that fails when
    // the library's folder went away, which the page then shows as missing).
    bool restated = false;
    // The dock's title for a failed job and the line under it; an empty hint makes the page say
    // which button tries again.
    std::string_view failure_title = {};
    std::string_view failure_hint = {};
};

namespace detail {

inline constexpr std::string_view installation_failed = "Instalação não concluída"_tr;
inline constexpr std::string_view references_failed =
    "Não foi possível atualizar as referências"_tr;
inline constexpr std::string_view references_hint =
    "A operação não foi concluída. Verifique a mensagem acima."_tr;

constexpr Command installation(std::string_view name) {
    return {name, Kind::installation_job, true, true, installation_failed};
}

}  // namespace detail

inline constexpr std::array table = {
    Command{"state", Kind::plain},
    Command{"login", Kind::sign_in_step},
    Command{"verify", Kind::sign_in_step},
    Command{"resendCode", Kind::sign_in_step},
    Command{"cancelVerification", Kind::sign_in_step},
    Command{"logout", Kind::sign_in_step},
    Command{"accountFirstAccess", Kind::account},
    Command{"accountResetRequest", Kind::account},
    Command{"accountEmailRequest", Kind::account},
    Command{"accountEmailConfirm", Kind::account},
    Command{"accountResetConfirm", Kind::account},
    Command{"accountPassword", Kind::account},
    Command{"accountProfileLoad", Kind::account},
    Command{"accountProfileSave", Kind::account},
    detail::installation("install"),
    detail::installation("configure"),
    detail::installation("update"),
    detail::installation("updateSamples"),
    detail::installation("repair"),
    detail::installation("reinstall"),
    detail::installation("backup"),
    Command{"uninstall", Kind::library_job, true, true, "Desinstalação não concluída"_tr,
            "Tente desinstalar novamente pela página da biblioteca."_tr},
    Command{"relocate", Kind::library_job, true, false, detail::references_failed,
            detail::references_hint},
    Command{"clearReferences", Kind::library_job, true, false, detail::references_failed,
            detail::references_hint},
    Command{"discardInstallation", Kind::library_job, false, false, detail::installation_failed},
    Command{"paths", Kind::folder, false, true},
    Command{"openPath", Kind::folder, false, true},
    Command{"refreshState", Kind::plain},
    Command{"register", Kind::plain},
    Command{"quit", Kind::main_thread},
    Command{"openPurchase", Kind::main_thread},
    Command{"pauseTransfer", Kind::main_thread},
    Command{"resumeTransfer", Kind::main_thread},
    Command{"cancelTransfer", Kind::main_thread},
    Command{"confirmationReply", Kind::main_thread},
};

// The "action" a command names; the empty text when it names none.
inline std::string action_of(const vantoria_core::json::Json& command) {
    return vantoria_core::json::text_member(command, "action");
}

// The row of a name; null for a name the page never sends.
constexpr const Command* find(std::string_view name) {
    for (const Command& command : table)
        if (command.name == name) return &command;
    return nullptr;
}

constexpr bool is(std::string_view name, Kind kind) {
    const Command* command = find(name);
    return command && command->kind == kind;
}

// Whether the account panel waits for an "accountResult" answer to `name`: its commands, and
// any other name of the panel's form ("account…"), which the controller refuses as unavailable.
constexpr bool answers_account_panel(std::string_view name) {
    const Command* command = find(name);
    return command ? command->kind == Kind::account : name.starts_with("account");
}

// A job runs on one library and shows its progress and its failure in the dock.
constexpr bool is_job(Kind kind) {
    return kind == Kind::installation_job || kind == Kind::library_job;
}

// The controller serves every command that the main thread does not.
constexpr bool served_by_controller(Kind kind) {
    return kind != Kind::main_thread;
}

// Whether `names` (the names that a server of commands binds to its handlers) are exactly the
// commands of the table that `serves` picks, each once.
template <class Picks>
constexpr bool binds_exactly(std::span<const std::string_view> names, Picks serves) {
    size_t served = 0;
    for (const Command& command : table)
        if (serves(command)) ++served;
    if (served != names.size()) return false;
    for (size_t i = 0; i < names.size(); ++i) {
        // The table walked here rather than through find(): GCC with the sanitizers does not
        // take a pointer into the table compared with null as a constant.
        bool bound = false;
        for (const Command& command : table)
            if (command.name == names[i]) bound = serves(command);
        if (!bound) return false;
        for (size_t j = 0; j < i; ++j)
            if (names[j] == names[i]) return false;
    }
    return true;
}

namespace detail {

constexpr bool names_unique() {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name.empty()) return false;
        for (size_t j = 0; j < i; ++j)
            if (table[j].name == table[i].name) return false;
    }
    return true;
}

// The account panel's commands, and only they, are named "account…".
constexpr bool accounts_named() {
    for (const Command& command : table)
        if ((command.kind == Kind::account) != command.name.starts_with("account")) return false;
    return true;
}

// A job's failure has a title in the dock; nothing else shows one.
constexpr bool jobs_titled() {
    for (const Command& command : table)
        if (is_job(command.kind) == command.failure_title.empty()) return false;
    return true;
}

static_assert(names_unique(), "a command's name is declared twice (or is empty)");
static_assert(accounts_named(), "the account panel's commands, and only they, are named account…");
static_assert(jobs_titled(), "a job needs a failure title, and only a job has one");

}  // namespace detail

// The page's copy of the table (INSTALLATION_JOBS, LIBRARY_JOBS, ACCOUNT_STEPS and FAILURE): the
// block of ui/app/commands.js from the line page_block_first to the line page_block_last.
inline constexpr std::string_view page_block_first =
    "// ---- the page's commands, as desktop/src/commands/commands.hpp declares them (checked by "
    "the build) ----";
inline constexpr std::string_view page_block_last = "// ---- end of the page's commands ----";
std::string page_block();
// `script` with its block of commands replaced by page_block(); nothing when it has no block.
std::optional<std::string> with_page_block(std::string_view script);

}  // namespace vantoria_desktop::commands
