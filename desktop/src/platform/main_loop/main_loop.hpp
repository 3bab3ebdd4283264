#pragma once
// The main loop's user-event queue on GLib: one mutex-guarded queue drained by one custom
// GSource, which any thread wakes with g_source_set_ready_time(source, 0). Messages keep their
// queue order, and since a GSource never recurses, the handler is not re-entered while a modal
// dialog runs a nested loop.
#include <functional>
#include <memory>

#include "desktop/src/bridge/messages.hpp"

typedef struct _GMainContext GMainContext;

namespace vantoria_desktop::platform::main_loop {

class UserEvents {
  public:
    using Handler = std::function<void(Message)>;

    // Attaches the source to `context` (the global default context when null); the handler
    // runs there, on the thread that iterates that context.
    explicit UserEvents(Handler handler, GMainContext* context = nullptr);
    ~UserEvents();  // detaches the source; later posts fail and give their message back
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

}  // namespace vantoria_desktop::platform::main_loop
