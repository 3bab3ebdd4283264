#pragma once
// A wake-up source on GLib's main loop: one custom GSource whose handler runs on the thread that
// iterates its context each time any thread wakes it (with g_source_set_ready_time(source, 0)).
// Since a GSource never recurses, the handler is not re-entered while a modal dialog runs a
// nested loop.
#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace vantoria_desktop::platform::main_loop {

class WakeSource {
  public:
    using Handler = std::function<void()>;
    // Callable from any thread; once the source is gone it does nothing.
    using Wake = std::function<void()>;

    // Attaches the source to `context` (the global default context when null); the handler runs
    // there once after one or more wake-ups.
    explicit WakeSource(Handler handler, GMainContext* context = nullptr);
    ~WakeSource();  // detaches the source
    WakeSource(const WakeSource&) = delete;
    WakeSource& operator=(const WakeSource&) = delete;

    Wake waker() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace vantoria_desktop::platform::main_loop
