#include "desktop/src/dispatcher/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

#include "core/src/encoding/utf8.hpp"
#include "core/src/json/json.hpp"
#include "core/src/random/random.hpp"
#include "core/src/result/page_text.hpp"
#include "desktop/src/commands/commands.hpp"
#include "desktop/src/locale/locale.hpp"
#include "desktop/src/page_failure/page_failure.hpp"

namespace vantoria_desktop::dispatcher {

namespace {

using vantoria_core::pipeline::Control;

using commands::action_of;

// The member, or null when missing (non-objects have no members).
Json member(const Json& value, const char* name) {
    const Json* found = vantoria_core::json::member(value, name);
    return found ? *found : Json();
}

std::optional<std::string> string_member(const Json& value, const char* name) {
    const Json* found = vantoria_core::json::member(value, name);
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_state_read(const std::string& action) {
    return action == "state" || action == "refreshState";
}

// Answers a dialog's asker; an asker that no longer waits loses the answer.
void answer(bridge::Sender<Json>& reply, Json value) {
    (void)reply.send(std::move(value));  // refused only when the asker has stopped waiting
    reply.reset();
}

}  // namespace

Dispatcher::Dispatcher(Effects& effects, bridge::Sender<controller::Request> requests)
    : effects_(effects), requests_(std::move(requests)) {}

void Dispatcher::handle(Message message) {
    std::visit(
        [this](auto&& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Command>) {
                command(std::move(m.value));
            } else if constexpr (std::is_same_v<T, Emit>) {
                remember(m.event);
                effects_.push(std::move(m.event));
            } else if constexpr (std::is_same_v<T, Dialog>) {
                dialog(std::move(m));
            } else {
                finished();
            }
        },
        std::move(message));
}

void Dispatcher::close_requested() {
    quit();
}

void Dispatcher::page_replaced() {
    cancel_pending_dialog();
}

void Dispatcher::page_loaded() {
    if (pending_dialog_) return;
    if (last_state_) effects_.push(*last_state_);
    if (!running_job_) return;
    if (last_progress_) {
        Json progress = *last_progress_;
        progress["operation"] = running_action_;
        effects_.push(std::move(progress));
    }
    if (paused_) effects_.push({{"type", "paused"}, {"paused", true}});
}

// The running job's progress; a state event, or an outcome that carries the state document
// (done, referenceUpdated).
void Dispatcher::remember(const Json& event) {
    if (!event.is_object()) return;
    if (running_job_ && string_member(event, "type") == "progress") last_progress_ = event;
    auto document = event.find("state");
    if (document == event.end() || !document->is_object()) return;
    last_state_ = Json{{"type", "state"}, {"state", *document}};
}

// The commands the main thread serves itself, each by its name in the table of commands.
struct Dispatcher::MainThreadAction {
    std::string_view action;
    void (Dispatcher::*serve)(const Json& command);
};

constexpr Dispatcher::MainThreadAction Dispatcher::main_thread_actions[] = {
    {"quit", &Dispatcher::quit_command},
    {"openPurchase", &Dispatcher::open_purchase},
    {"pauseTransfer", &Dispatcher::pause_transfer},
    {"resumeTransfer", &Dispatcher::resume_transfer},
    {"cancelTransfer", &Dispatcher::cancel_transfer},
    {"confirmationReply", &Dispatcher::confirmation_reply},
};

void Dispatcher::command(Json command) {
    static_assert(
        commands::binds_exactly(
            [] {
                std::array<std::string_view, std::size(main_thread_actions)> names{};
                for (size_t i = 0; i < names.size(); ++i)
                    names[i] = main_thread_actions[i].action;
                return names;
            }(),
            [](const commands::Command& c) { return c.kind == commands::Kind::main_thread; }),
        "the main thread serves exactly the main-thread commands of the table");
    const std::string action = action_of(command);
    for (const auto& [name, serve] : main_thread_actions) {
        if (name == action) {
            (this->*serve)(command);
            return;
        }
    }
    start_job(std::move(command), true);
}

void Dispatcher::quit_command(const Json&) {
    quit();
}

void Dispatcher::open_purchase(const Json&) {
    auto opened = effects_.open_purchase();
    if (!opened) effects_.push(page_failure::reporting({{"type", "error"}}, opened.error()));
}

void Dispatcher::pause_transfer(const Json&) {
    set_paused(true);
}

void Dispatcher::resume_transfer(const Json&) {
    set_paused(false);
}

void Dispatcher::set_paused(bool pause) {
    if (!running_job_) return;
    pause ? running_job_->pause() : running_job_->resume();
    paused_ = pause;
    effects_.push({{"type", "paused"}, {"paused", pause}});
}

void Dispatcher::quit() {
    cancel_pending_dialog();
    if (running_job_) {
        running_job_->cancel();
        quitting_ = true;
        return;
    }
    effects_.release_authorization();
    effects_.exit();
}

void Dispatcher::cancel_transfer(const Json& command) {
    if (member(command, "discard") == Json(true) && running_job_) {
        follow_up_ = Json{{"action", "discardInstallation"},
                          {"id", member(command, "id")},
                          {"deleteDownloads", member(command, "deleteDownloads")}};
    }
    cancel_pending_dialog();
    if (running_job_) running_job_->cancel();
}

void Dispatcher::confirmation_reply(const Json& command) {
    auto token = string_member(command, "token");
    if (!pending_dialog_ || !token || *token != pending_dialog_->token) return;
    PendingDialog dialog = std::move(*pending_dialog_);
    pending_dialog_.reset();

    auto choice = string_member(command, "choice");
    const bool chose = choice && contains(dialog.buttons, *choice);
    std::string chosen = chose ? *choice : cancel_choice;
    if (dialog.uninstall) {
        // Its first button confirms; a page that sends no choice confirms with "confirmed".
        const bool confirmed = chose ? chosen == dialog.buttons.front() && chosen != cancel_choice
                                     : member(command, "confirmed") == Json(true);
        Json move = member(command, "moveToTrash");
        answer(dialog.reply, {{"confirmed", confirmed},
                              {"moveToTrash", move.is_boolean() ? move.get<bool>() : false}});
    } else {
        answer(dialog.reply, chosen);
    }
}

void Dispatcher::start_job(Json command, bool report_failure) {
    if (running_job_) {
        if (reading_state())
            hold(std::move(command));
        else
            refuse(action_of(command));
        return;
    }
    running_job_ = std::make_shared<const Control>();
    running_action_ = action_of(command);
    last_progress_.reset();
    paused_ = false;
    auto sent = requests_.send(controller::Request{std::move(command), running_job_});
    if (sent) return;
    running_job_.reset();
    if (report_failure) effects_.push({{"type", "error"}, {"message", controller_gone_message}});
}

// The page reads the state by itself as it loads and whenever the window gets the focus back,
// which is just when the user is about to press something: the sign-in of a window just opened,
// the button of a window clicked from the background.
bool Dispatcher::reading_state() const {
    return is_state_read(running_action_);
}

// What the user asks while the page's own state read runs starts after it, so that it is never
// lost to a read the user did not ask for. Another read is not needed behind the one that runs (a
// new page also gets the last state at its load's end); a second command while one is held is
// refused as it would be once the held one runs.
void Dispatcher::hold(Json command) {
    const std::string action = action_of(command);
    if (is_state_read(action)) return;
    if (held_) {
        refuse(action);
        return;
    }
    held_ = std::move(command);
}

// A job command that arrives while a job runs does not run. Most are simply dropped (the page
// locks its library buttons while a job is busy), but the sign-in form and the account panel wait
// for an answer to every command they send, so those get one.
void Dispatcher::refuse(const std::string& action) {
    if (commands::answers_account_panel(action)) {
        effects_.push({{"type", "accountResult"},
                       {"step", "error"},
                       {"operation", action},
                       {"message", job_running_message}});
    } else if (commands::is(action, commands::Kind::sign_in_step)) {
        effects_.push({{"type", "error"}, {"operation", action}, {"message", job_running_message}});
    }
}

void Dispatcher::dialog(Dialog dialog) {
    auto kind = string_member(dialog.request, "kind");
    if (kind == "ask" || kind == "confirmUninstall")
        page_dialog(std::move(dialog.reply), dialog.request, kind == "confirmUninstall");
    else if (kind == "folder")
        folder_dialog(std::move(dialog.reply), dialog.request);
    else
        answer(dialog.reply, nullptr);
}

void Dispatcher::page_dialog(bridge::Sender<Json> reply, const Json& request, bool uninstall) {
    if (quitting_) {
        answer(reply, cancel_choice);
        return;
    }
    std::string token = vantoria_core::random::uuid_v4();
    std::vector<std::string> ids;
    Json shown = Json::array();
    if (Json listed = member(request, "buttons"); listed.is_array()) {
        for (const Json& button : listed) {
            auto id = string_member(button, "id");
            auto label = string_member(button, "label");
            if (!id || !label) continue;
            ids.push_back(*id);
            shown.push_back({{"id", *id}, {"label", *label}});
        }
    }
    effects_.push({{"type", uninstall ? "confirmUninstall" : "confirmChoice"},
                   {"token", token},
                   {"title", member(request, "title")},
                   {"description", member(request, "description")},
                   {"buttons", std::move(shown)}});
    // A dialog still pending is released unanswered: its asker sees the channel closed.
    pending_dialog_ = PendingDialog{std::move(reply), std::move(token), std::move(ids), uninstall};
}

void Dispatcher::folder_dialog(bridge::Sender<Json> reply, const Json& request) {
    std::string initial = string_member(request, "initial").value_or("/Users/Shared");
    std::string title =
        locale::text(string_member(request, "title").value_or("Escolha a pasta"_tr));
    auto chosen = effects_.pick_folder(title, initial);
    if (chosen && vantoria_core::encoding::is_valid_utf8(*chosen))
        answer(reply, *chosen);
    else
        answer(reply, nullptr);
}

void Dispatcher::finished() {
    running_job_.reset();
    last_progress_.reset();
    paused_ = false;
    if (quitting_) {
        effects_.release_authorization();
        effects_.exit();
        return;
    }
    if (follow_up_) {
        Json next = std::move(*follow_up_);
        follow_up_.reset();
        start_job(std::move(next), false);
    } else if (held_) {
        Json next = std::move(*held_);
        held_.reset();
        start_job(std::move(next), true);
    }
}

void Dispatcher::cancel_pending_dialog() {
    if (!pending_dialog_) return;
    answer(pending_dialog_->reply, cancel_choice);
    pending_dialog_.reset();
}

}  // namespace vantoria_desktop::dispatcher
