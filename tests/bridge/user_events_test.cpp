/*
 * Checks that messages posted through a Proxy reach a handler run by a GLib main loop. Each test
 * makes its own GMainContext and drives it by hand, so nothing is handled until the test iterates
 * it. UserEvents lives in an inner scope so that it is gone before its context is released. The
 * cases cover posts from another thread, a loop run inside the handler, and stopping.
 */
#include "desktop/src/bridge/user_events.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace vantoria_desktop;
using vantoria_desktop::bridge::UserEvents;

namespace {

// A bound on a hang: far above the delivery of a few thousand messages on a loaded machine.
constexpr gint64 hang_bound = 180 * G_USEC_PER_SEC;

// Iterates `context` until `done` holds or the bound passes.
bool iterate_until(GMainContext* context, const std::function<bool()>& done) {
    // The monotonic clock does not jump when the system time is changed, so the bound stays true.
    gint64 deadline = g_get_monotonic_time() + hang_bound;
    while (!done()) {
        if (g_get_monotonic_time() > deadline) return false;
        // A non-blocking iteration returns even when nothing is pending, which lets the loop look
        // at the deadline again; the short sleep keeps it from spinning.
        g_main_context_iteration(context, FALSE);
        g_usleep(100);
    }
    return true;
}

int number_of(const Message& message) {
    // The tests here post Emit messages with a plain number; std::get would throw for another kind
    // of message.
    return std::get<Emit>(message).event.get<int>();
}

}  // namespace

TEST(UserEvents, PostsFromOtherThreadsArriveInOrderWithoutFurtherInput) {
    GMainContext* context = g_main_context_new();
    std::vector<int> seen;
    {
        UserEvents events([&](Message m) { seen.push_back(number_of(m)); }, context);
        std::thread sender([proxy = events.proxy()] {
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE(proxy.post(Emit{i}));
        });
        // Joining first means all 1000 messages are queued before the loop runs at all, so the
        // handler must work through a backlog and not just one message.
        sender.join();
        // Blocking iterations: each wake-up alone must lead to the messages being handled.
        gint64 deadline = g_get_monotonic_time() + hang_bound;
        while (seen.size() < 1000 && g_get_monotonic_time() < deadline)
            g_main_context_iteration(context, TRUE);
    }
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i], i);
    g_main_context_unref(context);
}

TEST(UserEvents, ANestedLoopInTheHandlerDoesNotReenterIt) {
    GMainContext* context = g_main_context_new();
    std::vector<int> seen;
    int depth = 0;
    int deepest = 0;
    {
        UserEvents events(
            [&](Message m) {
                // The depth would reach 2 if the handler were called again before it returned.
                ++depth;
                deepest = std::max(deepest, depth);
                seen.push_back(number_of(m));
                // What a modal dialog does: runs the loop until it is answered.
                if (seen.size() == 1)
                    for (int i = 0; i < 50; ++i)
                        g_main_context_iteration(context, FALSE);
                --depth;
            },
            context);
        Proxy proxy = events.proxy();
        // Both messages are queued before the loop runs, so the second one is waiting while the
        // first handler iterates the context. It has to stay there and still be delivered
        // afterwards.
        ASSERT_TRUE(proxy.post(Emit{1}));
        ASSERT_TRUE(proxy.post(Emit{2}));
        ASSERT_TRUE(iterate_until(context, [&] { return seen.size() == 2; }));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(deepest, 1);
    g_main_context_unref(context);
}

TEST(UserEvents, StopKeepsTheRestAndPostsFailOnceTheLoopIsGone) {
    GMainContext* context = g_main_context_new();
    std::vector<int> seen;
    std::optional<Proxy> proxy;
    {
        // The optional exists before the UserEvents inside it, so the handler can refer to it and
        // call stop() on the object that is calling it.
        std::optional<UserEvents> events;
        events.emplace(
            [&](Message m) {
                seen.push_back(number_of(m));
                events->stop();
            },
            context);
        // The proxy is kept outside the scope because it has to outlive the loop it posts to.
        proxy = events->proxy();
        ASSERT_TRUE(proxy->post(Emit{1}));
        ASSERT_TRUE(proxy->post(Emit{2}));
        // Stopping at the first message must hold back the second, which is already queued; the
        // ten iterations that follow give it the chance to slip through.
        ASSERT_TRUE(iterate_until(context, [&] { return !seen.empty(); }));
        for (int i = 0; i < 10; ++i)
            g_main_context_iteration(context, FALSE);
        // Once the object is destroyed, the proxy left over has no receiver, so its next post
        // hands the message back.
        events.reset();
    }
    EXPECT_EQ(seen, std::vector<int>{1});
    auto lost = proxy->post(Emit{3});
    ASSERT_FALSE(lost);
    EXPECT_EQ(number_of(lost.error()), 3);
    g_main_context_unref(context);
}
