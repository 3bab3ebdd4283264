#pragma once
// The main loop's user-event queue: messages posted from any thread are handed to one handler on
// the thread of the main loop, in queue order, woken through the platform's wake-up source (so
// the handler is not re-entered while a modal dialog runs a nested loop).
#include <functional>
#include <memory>

#include "desktop/src/bridge/messages.hpp"

typedef struct _GMainContext GMainContext;

namespace vantoria_desktop::bridge {

class UserEvents {
  public:
    using Handler = std::function<void(Message)>;

    // Attaches the queue to `context` (the global default context when null); the handler
    // runs there, on the thread that iterates that context.
    explicit UserEvents(Handler handler, GMainContext* context = nullptr);
    ~UserEvents();  // detaches the queue; later posts fail and give their message back
    UserEvents(const UserEvents&) = delete;
    UserEvents& operator=(const UserEvents&) = delete;

    // A new proxy copy for any thread.
    Proxy proxy() const;
    // Stops handing messages to the handler (after an exit request); what is queued stays.
    void stop();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vantoria_desktop::bridge
