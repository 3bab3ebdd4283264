#pragma once
// Unbounded first-in, first-out channels between threads. Sending never blocks and fails only
// when the receiving end is gone, handing the value back; the receiver learns when every sending
// end is gone. A channel used for one value only is a one-shot reply channel.
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantoria_desktop::bridge {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<T> items;
    size_t senders = 1;
    bool receiving = true;
};

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard guard(state_->lock);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues the value, or gives it back when the receiving end is gone (or this end is empty).
    std::expected<void, T> send(T value) const {
        if (!state_) return std::unexpected(std::move(value));
        {
            std::lock_guard guard(state_->lock);
            if (!state_->receiving) return std::unexpected(std::move(value));
            state_->items.push_back(std::move(value));
        }
        state_->arrived.notify_one();
        return {};
    }

    // Releases this sending end; the receiver sees the channel closed once every end is gone.
    void reset() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard guard(state_->lock);
            last = --state_->senders == 0;
        }
        if (last) state_->arrived.notify_all();
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

  private:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // The next value; waits without a time-out. Nothing once every sending end is gone and the
    // queue is empty.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock guard(state_->lock);
        state_->arrived.wait(guard, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop(guard);
    }

    // The next value if one is queued now.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::unique_lock guard(state_->lock);
        return pop(guard);
    }

    // Gives up the receiving end: later sends fail, queued values are dropped.
    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard guard(state_->lock);
            state_->receiving = false;
            dropped.swap(state_->items);
        }
        state_.reset();
    }

  private:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    friend std::pair<Sender<T>, Receiver<T>> channel<T>();

    std::optional<T> pop(std::unique_lock<std::mutex>&) {
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vantoria_desktop::bridge
