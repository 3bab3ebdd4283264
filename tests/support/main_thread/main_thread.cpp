/*
 * Plays the application's main loop on the test's thread while the controller runs on a thread of
 * its own. The controller posts messages through the proxy, run_until passes them to the
 * dispatcher, and the dispatcher calls back into this object for effects such as push and
 * pick_folder. Queued messages are handled only during one of the run calls, so a posted command
 * has no effect until then.
 */
#include "tests/support/main_thread/main_thread.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "desktop/src/activation/authorization.hpp"

namespace vantoria_test {

using namespace vantoria_desktop;

// Lets the loop sleep until a message is posted. `pending` remembers a wake-up that comes before
// the wait, which the condition variable alone would lose.
struct MainThread::Wake : Waker {
    std::mutex lock;
    std::condition_variable signalled;
    bool pending = false;

    void wake() override {
        {
            std::lock_guard guard(lock);
            pending = true;
        }
        signalled.notify_all();
    }
    // Waits for a wake-up until `deadline`.
    void wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock guard(lock);
        // The predicate ignores spurious wake-ups. Several wake-ups merge into one, so the loop
        // must empty the queue before it waits again.
        signalled.wait_until(guard, deadline, [&] { return pending; });
        pending = false;
    }
};

namespace {

std::pair<bridge::Sender<Message>, bridge::Receiver<Message>> user_events() {
    return bridge::channel<Message>();
}

}  // namespace

MainThread::MainThread(controller::Services services, std::string root, std::string resources)
    : wake_(std::make_shared<Wake>()), proxy_(bridge::Sender<Message>(), nullptr) {
    // The proxy starts as a placeholder and gets its channel here. This must come before the
    // thread starts, because the thread takes a copy of it.
    auto [sender, receiver] = user_events();
    messages_ = std::move(receiver);
    proxy_ = Proxy(std::move(sender), wake_);
    auto [requests, incoming] = bridge::channel<controller::Request>();
    dispatcher_.emplace(static_cast<dispatcher::Effects&>(*this), std::move(requests));
    // The thread owns everything it uses; `mutable` allows the captures to be moved on into the
    // controller.
    controller_ = std::thread(
        [services = std::move(services), resources = std::move(resources), root = std::move(root),
         proxy = proxy_, incoming = std::move(incoming), ended = controller_ended_]() mutable {
            controller::run(std::move(services), std::move(resources), std::move(root),
                            std::move(proxy), std::move(incoming));
            ended->store(true);
        });
}

// The join comes last because it waits for the controller to return: first the close is requested,
// the dispatcher goes with its request sender, and the message channel is closed.
MainThread::~MainThread() {
    dispatcher_->close_requested();
    dispatcher_.reset();
    messages_.close();
    controller_.join();
}

void MainThread::post(Json command) {
    // Refused only once the loop has ended, when nothing is left to run the command.
    (void)proxy_.post(Command{std::move(command)});
}

void MainThread::close_window() {
    dispatcher_->close_requested();
}

// `done` is tested before each message, so messages after the deciding one stay queued. The
// deadline is looked at only when the queue is empty; a steady stream can run past it.
bool MainThread::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (auto message = messages_.try_recv()) {
            // Tested and counted before the message is moved into the dispatcher.
            if (std::holds_alternative<Finished>(*message)) ++finished;
            dispatcher_->handle(std::move(*message));
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Waits at most 50 ms at a time, so a condition that changes without a wake-up is still
        // noticed.
        wake_->wait_until(
            std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    }
    return true;
}

// Compares with the running total, not with messages since this call: when `finished` is already
// 2, waiting for one more takes a count of 3.
bool MainThread::run_until_finished(int count) {
    return run_until([&] { return finished >= count; });
}

std::vector<Json> MainThread::exchange(Json command, int count) {
    // An index, not an iterator, since `events` grows and may reallocate while the loop runs.
    const size_t from = events.size();
    post(std::move(command));
    EXPECT_TRUE(run_until_finished(count)) << "the command did not finish in time";
    std::vector<Json> pushed;
    for (size_t i = from; i < events.size(); ++i)
        pushed.push_back(Json::parse(events[i]));
    return pushed;
}

// The condition is never met, so the loop handles messages for the whole period and the false
// result means nothing.
void MainThread::run_for(std::chrono::milliseconds period) {
    run_until([] { return false; }, period);
}

void MainThread::push(Json event) {
    events.push_back(vantoria_core::json::dump(event));
    const Json type = event.value("type", Json());
    if (type != "confirmChoice" && type != "confirmUninstall") return;
    if (!answer) return;
    auto reply = answer(event);
    if (!reply) return;
    (*reply)["action"] = "confirmationReply";
    (*reply)["token"] = event["token"];
    // The reply is queued, not handled here, because push runs inside the dispatcher. It carries
    // the event's own token, and overwrites any action or token the callback set.
    post(std::move(*reply));
}

std::optional<std::string> MainThread::pick_folder(const std::string& title,
                                                   const std::string& initial) {
    folder_requests.push_back(title + "|" + initial);
    // Runs before the queue is checked, so the callback can still supply the folder. With none
    // queued, the picker returns no choice.
    if (picking) picking(title);
    if (folders.empty()) return std::nullopt;
    auto chosen = folders.front();
    folders.pop_front();
    return chosen;
}

void MainThread::release_authorization() {
    ++releases;
    rx_release_authorization();
}

}  // namespace vantoria_test
