#include "desktop/src/bridge/user_events.hpp"

#include "desktop/src/platform/main_loop/main_loop.hpp"

namespace vantoria_desktop::bridge {

namespace {

class SourceWaker : public Waker {
  public:
    explicit SourceWaker(platform::main_loop::WakeSource::Wake wake) : wake_(std::move(wake)) {}
    void wake() override { wake_(); }

  private:
    platform::main_loop::WakeSource::Wake wake_;
};

}  // namespace

struct UserEvents::State {
    Handler handler;
    Sender<Message> sender;
    Receiver<Message> receiver;
    std::shared_ptr<Waker> waker;
    std::unique_ptr<platform::main_loop::WakeSource> source;
    bool stopped = false;

    void drain() {
        while (!stopped) {
            auto message = receiver.try_recv();
            if (!message) break;
            handler(std::move(*message));
        }
    }
};

UserEvents::UserEvents(Handler handler, GMainContext* context) : state_(std::make_unique<State>()) {
    auto [sender, receiver] = channel<Message>();
    state_->handler = std::move(handler);
    state_->sender = std::move(sender);
    state_->receiver = std::move(receiver);
    state_->source = std::make_unique<platform::main_loop::WakeSource>(
        [state = state_.get()] { state->drain(); }, context);
    state_->waker = std::make_shared<SourceWaker>(state_->source->waker());
}

UserEvents::~UserEvents() {
    state_->receiver.close();
    state_->source.reset();
}

Proxy UserEvents::proxy() const {
    return Proxy(state_->sender, state_->waker);
}

void UserEvents::stop() {
    state_->stopped = true;
}

}  // namespace vantoria_desktop::bridge
