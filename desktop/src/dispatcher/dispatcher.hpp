#pragma once
// The main loop's event handler: it runs the page's jobs one at a time on the controller thread
// (a command the user gives while the page's own state read runs waits for that read), handles the
// main-thread actions itself (quit, openPurchase, pauseTransfer, resumeTransfer, cancelTransfer,
// confirmationReply), pushes the controller's events into the page and answers its dialogs. It
// touches no toolkit: what it does to the world goes through Effects.
#include <optional>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/bridge/messages.hpp"

namespace vantoria_desktop::dispatcher {

using vantoria_core::Result;

// What the dispatcher asks of the window host. Every call comes on the main thread.
class Effects {
  public:
    virtual ~Effects() = default;
    // Pushes one event into the page (vantoria_desktop::send); failures are the host's to ignore.
    virtual void push(Json event) = 0;
    // The native folder picker, modal, for one folder: the chosen path, nothing when cancelled.
    virtual std::optional<std::string> pick_folder(const std::string& title,
                                                   const std::string& initial) = 0;
    // Opens the purchase address in the browser (vantoria_desktop::open_purchase).
    virtual Result<void> open_purchase() = 0;
    // Gives back the administrator right of the process (rx_release_authorization).
    virtual void release_authorization() = 0;
    // Asks the loop to exit with code 0.
    virtual void exit() = 0;
};

inline constexpr const char* controller_gone_message =
    "Não foi possível iniciar. Feche a outra versão do Vantoria e reabra este aplicativo.";
// The answer to a sign-in step or an account command that arrives while a job runs.
inline constexpr const char* job_running_message =
    "Outra operação está em andamento. Aguarde e tente novamente.";

class Dispatcher {
  public:
    Dispatcher(Effects& effects, bridge::Sender<controller::Request> requests);

    // One user event of the main loop.
    void handle(Message message);
    // The window's close request: the same as the action "quit".
    void close_requested();
    // A new page has replaced the one in the web view (the first load or a reload). The question
    // the page showed before is gone with it: it is answered as dismissed.
    void page_replaced();
    // A page load of the web view has finished. The page gets the last state pushed at once, so
    // that it shows the right screen while a job keeps the controller. A job that runs is handed
    // over too: its last progress, naming the job's command as "operation", and its pause, so
    // that the new page shows its dock and can pause, resume or cancel it. Nothing while a
    // question is pending, which the state would close (the page has had its events since it
    // started).
    void page_loaded();

    bool job_running() const { return running_job_ != nullptr; }
    bool quitting() const { return quitting_; }
    bool dialog_pending() const { return pending_dialog_.has_value(); }

  private:
    struct PendingDialog {
        bridge::Sender<Json> reply;
        std::string token;
        // The ids of its buttons, the confirming one first.
        std::vector<std::string> buttons;
        // An uninstallation's confirmation, answered with {confirmed, moveToTrash}.
        bool uninstall = false;
    };

    // The commands the main thread serves itself: the main-thread rows of the table of commands.
    struct MainThreadAction;
    static const MainThreadAction main_thread_actions[6];

    void command(Json command);
    void quit();
    void quit_command(const Json& command);
    void open_purchase(const Json& command);
    void pause_transfer(const Json& command);
    void resume_transfer(const Json& command);
    void set_paused(bool pause);
    void cancel_transfer(const Json& command);
    void confirmation_reply(const Json& command);
    void start_job(Json command, bool report_failure);
    bool reading_state() const;
    void hold(Json command);
    void refuse(const std::string& action);
    void dialog(Dialog dialog);
    void page_dialog(bridge::Sender<Json> reply, const Json& request, bool uninstall);
    void folder_dialog(bridge::Sender<Json> reply, const Json& request);
    void finished();
    void cancel_pending_dialog();
    void remember(const Json& event);

    Effects& effects_;
    bridge::Sender<controller::Request> requests_;
    std::optional<PendingDialog> pending_dialog_;
    std::optional<Json> follow_up_;
    // The command the user gave while the page's own state read ran; it starts when the read ends.
    std::optional<Json> held_;
    // The last state document pushed into the page, as a state event.
    std::optional<Json> last_state_;
    vantoria_core::pipeline::ControlHandle running_job_;
    // The running job's command, its last progress event, and whether it is paused.
    std::string running_action_;
    std::optional<Json> last_progress_;
    bool paused_ = false;
    bool quitting_ = false;
};

}  // namespace vantoria_desktop::dispatcher
