#pragma once
// Plays the main thread for tests: the real dispatcher and the real controller thread, with a
// fake page that records every pushed event as compact JSON and answers the page questions
// through confirmationReply, scripted folder-picker answers, and time-outs instead of hangs.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/src/controller/controller.hpp"
#include "desktop/src/dispatcher/dispatcher.hpp"
#include "tests/support/events/events.hpp"

namespace vantoria_test {

using vantoria_core::json::Json;

// The labels of a question's buttons, in order.
inline std::vector<std::string> labels(const Json& question) {
    std::vector<std::string> read;
    for (const Json& button : question.at("buttons"))
        read.push_back(button.at("label").get<std::string>());
    return read;
}
// The page's answer to a question as the user gives it: a click on the button labelled `label`
// (the button's id); a label the question does not show is sent as it stands.
inline Json choice_labelled(const Json& question, const std::string& label) {
    for (const Json& button : question.at("buttons"))
        if (button.at("label") == label) return Json{{"choice", button.at("id")}};
    return Json{{"choice", label}};
}
// The failure of a command as the page receives it: `type` "error" or "accountResult", the
// command's `operation`, its text and its kind.
inline Json failure_event(const std::string& type, const std::string& operation,
                          const std::string& message, const char* kind = "message") {
    return {{"type", type},
            {"step", "error"},
            {"operation", operation},
            {"message", message},
            {"failure", {{"kind", kind}}}};
}
// An operating-system error as the page receives it: its number, the system's words and the path
// it concerns.
inline Json os_failure(int code, const std::string& path) {
    return {{"kind", "os"},
            {"errno", code},
            {"system", vantoria_core::os_error_text(code)},
            {"path", path}};
}
// A click on the question's first button.
inline Json first_choice(const Json& question) {
    return Json{{"choice", question.at("buttons").at(0).at("id")}};
}

// How long a command may run before a test calls it hung: a bound on a hang, never the measure
// of a healthy command (a sign-in that makes its device key, an installation through the writer
// and the broker, on a loaded machine or in a sanitizer build).
inline constexpr std::chrono::milliseconds command_deadline = hang_bound;

class MainThread : private vantoria_desktop::dispatcher::Effects {
  public:
    explicit MainThread(vantoria_desktop::controller::Services services,
                        std::string root = "/nonexistent/data",
                        std::string resources = "/nonexistent/Resources");
    // Quits (cancelling a running job), drops the dispatcher and waits for the controller.
    ~MainThread() override;

    // The page posts a command; it reaches the dispatcher through the queue.
    void post(Json command);
    // The window's close button.
    void close_window();
    // Handles user events until `done` holds (true) or the time-out passes (false).
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = command_deadline);
    // Until `count` Finished messages have arrived since the start.
    bool run_until_finished(int count);
    // Posts one command and handles events until `count` Finished messages have arrived since
    // the start; the events pushed meanwhile, parsed. A time-out fails the running test.
    std::vector<Json> exchange(Json command, int count);
    // Handles what arrives within `period`, for checks that something does not happen.
    void run_for(std::chrono::milliseconds period);

    // A proxy copy, as the controller thread and the page-message handler hold one.
    vantoria_desktop::Proxy proxy() const { return proxy_; }
    vantoria_desktop::dispatcher::Dispatcher& dispatcher() { return *dispatcher_; }
    // Whether the controller thread's body has returned.
    bool controller_ended() const { return controller_ended_->load(); }

    std::vector<std::string> events;  // every event pushed into the page, compact JSON
    int finished = 0;                 // Finished messages seen
    bool exited = false;              // the dispatcher asked the loop to exit
    int releases = 0;                 // rx_release_authorization calls of the dispatcher
    // Answers of the folder picker, in order; nothing is picked once they run out.
    std::deque<std::optional<std::string>> folders;
    std::vector<std::string> folder_requests;  // "<title>|<initial>" per picker shown
    // Called while the picker with this title is open, before its answer is given.
    std::function<void(const std::string& title)> picking;
    // The page's answer to a confirmChoice or confirmUninstall event: the members of its
    // confirmationReply (token and action are added); nothing leaves the question open.
    std::function<std::optional<Json>(const Json& event)> answer;
    vantoria_core::Result<void> purchase_result;

  private:
    void push(Json event) override;
    std::optional<std::string> pick_folder(const std::string& title,
                                           const std::string& initial) override;
    vantoria_core::Result<void> open_purchase() override { return purchase_result; }
    void release_authorization() override;
    void exit() override { exited = true; }

    struct Wake;
    std::shared_ptr<Wake> wake_;
    vantoria_desktop::bridge::Receiver<vantoria_desktop::Message> messages_;
    vantoria_desktop::Proxy proxy_;
    std::optional<vantoria_desktop::dispatcher::Dispatcher> dispatcher_;
    std::shared_ptr<std::atomic<bool>> controller_ended_ = std::make_shared<std::atomic<bool>>();
    std::thread controller_;
};

}  // namespace vantoria_test
