/*
 * Checks the parts that carry messages between the page, other threads and the main loop. A
 * channel hands values from its senders to one receiver and tells either side when the other is
 * gone. Proxy adds a wake-up to each successful post, so that a sleeping loop notices it. Page
 * messages pass a strict check of sender, size and JSON on their way in, and push_script builds
 * the script line that goes out.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "desktop/src/bridge/channel.hpp"
#include "desktop/src/bridge/messages.hpp"
#include "desktop/src/bridge/page.hpp"

using namespace vantoria_desktop;
using vantoria_core::json::Json;

TEST(Channel, KeepsOrderAndTellsTheReceiverWhenEverySenderIsGone) {
    auto [sender, receiver] = bridge::channel<int>();
    auto copy = sender;
    ASSERT_TRUE(sender.send(1));
    ASSERT_TRUE(copy.send(2));
    sender.reset();
    // The two values come out in the order they were sent although they came from different copies
    // of the sender.
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.try_recv(), 2);
    // A sender is still alive here, so an empty result from try_recv means "nothing yet"; from
    // recv, below, it means that nothing can come any more.
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
    // The copy is moved into the thread. Had it been copied, the test's own one would still count
    // as a sender and the recv below would wait forever.
    std::thread last([copy = std::move(copy)]() mutable { copy.reset(); });
    EXPECT_EQ(receiver.recv(), std::nullopt);  // wakes when the last copy goes
    last.join();
}

TEST(Channel, ASendToAGoneReceiverGivesTheValueBack) {
    auto [sender, receiver] = bridge::channel<std::string>();
    ASSERT_TRUE(sender.send("queued"));
    receiver.close();
    // The value comes back as the error, so the caller still has it and can deal with it.
    auto sent = sender.send("late");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "late");
}

TEST(Channel, AOneShotReplyDroppedUnansweredReadsAsClosed) {
    auto [reply, answer] = bridge::channel<Json>();
    // The reply side goes away without sending, and the waiting side has to be released with an
    // empty result instead of hanging.
    std::thread main_thread([reply = std::move(reply)]() mutable { reply.reset(); });
    EXPECT_EQ(answer.recv(), std::nullopt);
    main_thread.join();
}

TEST(Proxy, WakesOnEverySuccessfulPostAndNeverAfterTheLoopEnded) {
    struct CountingWaker : Waker {
        int wakes = 0;
        void wake() override { ++wakes; }
    };
    auto waker = std::make_shared<CountingWaker>();
    auto [sender, receiver] = bridge::channel<Message>();
    Proxy proxy(std::move(sender), waker);
    ASSERT_TRUE(proxy.post(Emit{{{"type", "x"}}}));
    // A copied proxy shares the waker and the queue with the first, so its post brings the same
    // counter to 2.
    ASSERT_TRUE(Proxy(proxy).post(Finished{}));
    EXPECT_EQ(waker->wakes, 2);
    receiver.close();
    auto lost = proxy.post(Command{Json{{"action", "quit"}}});
    ASSERT_FALSE(lost);
    EXPECT_EQ(std::get<Command>(lost.error()).value, (Json{{"action", "quit"}}));
    // The failed post did not wake the loop, so the count stays at 2.
    EXPECT_EQ(waker->wakes, 2);
}

TEST(PageMessage, AcceptsOneJsonValueOfAtMost8192BytesFromThePageOnly) {
    const std::string page = "vt://localhost/index.html";
    // Fills the "pad" string by inserting in front of the closing quote and brace. The frame alone
    // is 34 bytes, so 8192 takes 8158 letters; a size below 34 would wrap.
    auto padded = [](size_t size) {
        std::string body = "{\"action\":\"state\",\"id\":0,\"pad\":\"\"}";
        body.insert(body.size() - 2, size - body.size(), 'x');
        return body;
    };
    struct Case {
        const char* name;
        std::string sender;
        std::string body;
        bool accepted;
    } cases[] = {
        {"8192 bytes", page, padded(8192), true},
        {"8193 bytes", page, padded(8193), false},
        {"query added", page + "?lang=es", "{}", false},
        {"scheme root", "vt://localhost/", "{}", false},
        {"other file of the scheme", "vt://localhost/app/start.js", "{}", false},
        {"loopback page", "http://vt.localhost/index.html", "{}", false},
        {"outside page", "https://example.com/index.html", "{}", false},
        {"number", page, " 42 ", true},
        {"string", page, "\"state\"", true},
        {"array", page, "[1,2]", true},
        {"a second value", page, "{} {}", false},
        {"a stray character", page, "{\"action\":\"state\"}x", false},
        {"empty", page, "", false},
        {"not JSON", page, "{action:1}", false},
        {"a key given twice", page, R"({"action":"bogus","action":"pauseTransfer"})", false},
        {"a key given twice inside", page, R"({"action":"x","a":[{"k":1,"k":2}]})", false},
        {"the same key in two objects", page, R"({"a":{"k":1},"b":{"k":2}})", true},
        {"nested 64 deep", page, std::string(64, '[') + std::string(64, ']'), true},
        {"nested 65 deep", page, std::string(65, '[') + std::string(65, ']'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = bridge::accept_page_message(c.sender, c.body);
        EXPECT_EQ(command.has_value(), c.accepted);
        // The body is parsed again just for accepted messages, since several of the refused ones
        // are not JSON at all.
        if (command) {
            EXPECT_EQ(*command, Json::parse(c.body));
        }
    }
}

TEST(PushScript, IsTheExactLineWithCompactSortedJson) {
    // "paused" comes first although "type" was given first: keys are sorted, which makes the text
    // predictable.
    EXPECT_EQ(bridge::push_script({{"type", "paused"}, {"paused", true}}),
              "window.receive && window.receive({\"paused\":true,\"type\":\"paused\"});");
    EXPECT_EQ(bridge::push_script({{"message", "a\"b\\c\nç"}}),
              "window.receive && window.receive({\"message\":\"a\\\"b\\\\c\\nç\"});");
    // Invalid UTF-8 can never make the push fail.
    EXPECT_EQ(bridge::push_script(std::string("\xff")),
              "window.receive && window.receive(\"\xEF\xBF\xBD\");");
}
