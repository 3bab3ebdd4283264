#pragma once
// What travels between the page, the main thread and the controller thread: the main loop's
// user events (Message), the controller's jobs (Request) and the proxy through which any thread
// posts a Message and wakes the main run loop.
#include <expected>
#include <memory>
#include <variant>

#include "core/src/json/json.hpp"
#include "core/src/pipeline/control.hpp"
#include "desktop/src/bridge/channel.hpp"

namespace vantoria_desktop {

using vantoria_core::json::Json;

// A command for the dispatcher: what the page posted, or the menu's {"action":"quit"}.
struct Command {
    Json value;
};
// An event to push into the page unchanged.
struct Emit {
    Json event;
};
// A dialog request; its "kind" chooses the dialog. The asker waits on the receiving end of
// `reply`, which carries at most one answer; dropping it unanswered cancels the dialog. A
// question's buttons are {"id", "label"} objects and its answer is the chosen button's id.
struct Dialog {
    bridge::Sender<Json> reply;
    Json request;
};
// The answer to a question that was dismissed or declined: the id of every question's cancel
// button.
inline constexpr const char* cancel_choice = "cancel";
// The controller has ended the current request.
struct Finished {};

using Message = std::variant<Command, Emit, Dialog, Finished>;

namespace controller {

// One job for the controller thread.
struct Request {
    Json command;
    vantoria_core::pipeline::ControlHandle control;
};

}  // namespace controller

// Wakes the main run loop so that it hands the queued messages to the dispatcher. The GLib
// implementation lives in the platform layer; tests bring their own.
class Waker {
  public:
    virtual ~Waker() = default;
    // Callable from any thread.
    virtual void wake() = 0;
};

// A copyable handle that any thread may hold: a sending end of the user-event queue and the
// means to wake the main run loop.
class Proxy {
  public:
    Proxy(bridge::Sender<Message> sender, std::shared_ptr<Waker> waker)
        : sender_(std::move(sender)), waker_(std::move(waker)) {}

    // Queues the message and wakes the loop; gives the message back when the loop has ended.
    std::expected<void, Message> post(Message message) const;

  private:
    bridge::Sender<Message> sender_;
    std::shared_ptr<Waker> waker_;
};

}  // namespace vantoria_desktop
