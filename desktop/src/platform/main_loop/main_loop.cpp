#include "desktop/src/platform/main_loop/main_loop.hpp"

#include <glib.h>

namespace vantoria_desktop::platform::main_loop {

namespace {

struct Source {
    GSource base;
    UserEvents::State* state;
};

// Holds its own reference to the source, so a wake after the loop is gone is harmless (setting
// the ready time of a destroyed source does nothing).
class SourceWaker : public Waker {
  public:
    explicit SourceWaker(GSource* source) : source_(g_source_ref(source)) {}
    ~SourceWaker() override { g_source_unref(source_); }
    void wake() override { g_source_set_ready_time(source_, 0); }

  private:
    GSource* source_;
};

}  // namespace

struct UserEvents::State {
    Handler handler;
    bridge::Sender<Message> sender;
    bridge::Receiver<Message> receiver;
    std::shared_ptr<Waker> waker;
    GSource* source = nullptr;
    bool stopped = false;

    void drain() {
        // Clearing the ready time before draining: a post that races with the last empty check
        // sets it again after its message is queued, so no wake-up is lost.
        g_source_set_ready_time(source, -1);
        while (!stopped) {
            auto message = receiver.try_recv();
            if (!message) break;
            handler(std::move(*message));
        }
    }
};

namespace {

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->state->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};

}  // namespace

UserEvents::UserEvents(Handler handler, GMainContext* context) : state_(std::make_unique<State>()) {
    auto [sender, receiver] = bridge::channel<Message>();
    state_->handler = std::move(handler);
    state_->sender = std::move(sender);
    state_->receiver = std::move(receiver);
    GSource* source = g_source_new(&source_funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->state = state_.get();
    g_source_set_ready_time(source, -1);
    g_source_attach(source, context);
    state_->source = source;
    state_->waker = std::make_shared<SourceWaker>(source);
}

UserEvents::~UserEvents() {
    state_->receiver.close();
    g_source_destroy(state_->source);
    g_source_unref(state_->source);
}

Proxy UserEvents::proxy() const {
    return Proxy(state_->sender, state_->waker);
}

void UserEvents::stop() {
    state_->stopped = true;
}

}  // namespace vantoria_desktop::platform::main_loop
