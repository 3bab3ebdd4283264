/*
 * Checks how the descriptor readers deal with data that arrives in pieces, with limits and with an
 * early end. A Feed plays the other side: its thread writes the content into a pipe while the test
 * reads, so a reader has to cope with short reads. Each case takes a new Feed, because reading
 * uses up the pipe.
 */
#include "core/src/fd/read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "core/src/fd/unique_fd.hpp"
#include "core/src/fd/write.hpp"
#include "tests/support/temp_dir.hpp"

using vantoria_core::read_all;
using vantoria_core::UniqueFd;

namespace {

// A pipe whose writer sends `content` in pieces from another thread and then closes.
struct Feed {
    UniqueFd read_end;
    std::thread writer;
    explicit Feed(std::string content) {
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        read_end.reset(ends[0]);
        // The closure owns the write end, so it closes when the thread is done with it. Until then
        // a reader at the end of the data would wait instead of seeing the end.
        writer = std::thread([out = UniqueFd(ends[1]), content = std::move(content)] {
            for (size_t at = 0; at < content.size(); at += 1000)
                EXPECT_TRUE(vantoria_core::write_all(out.get(),
                                                     std::string_view(content).substr(at, 1000)));
        });
    }
    // Drains what a failed read left, so that the writer never meets a closed pipe.
    ~Feed() {
        char rest[4096];
        while (::read(read_end.get(), rest, sizeof rest) > 0) {
        }
        // The drain ends at the end of the pipe. The join must still happen, as destroying a
        // joinable std::thread terminates the program.
        writer.join();
    }
};

TEST(Read, ReadAllCollectsShortReadsUpToTheCap) {
    const std::string content(200'000, 'v');
    struct Case {
        size_t cap;
        bool fits;
    };
    // The cap is inclusive: 200,000 bytes fit a cap of 200,000 and fail at 199,999 instead of
    // being cut short.
    for (Case c :
         {Case{200'000, true}, Case{1'000'000, true}, Case{199'999, false}, Case{0, false}}) {
        SCOPED_TRACE(c.cap);
        Feed feed(content);
        auto read = read_all(feed.read_end.get(), c.cap);
        if (c.fits) {
            EXPECT_EQ(MUST(std::move(read)), content);
        } else {
            EXPECT_EQ(read.error().text(), vantoria_core::too_large_message);
        }
    }
    Feed empty("");
    // An empty stream fits even a cap of zero.
    EXPECT_EQ(MUST(read_all(empty.read_end.get(), 0)), "");
}

TEST(Read, ReadAtMostStopsAtTheLimitOrTheEndAndReadExactlyNeedsEveryByte) {
    const std::string content(200'000, 'v');
    // Unlike read_all, a limit below the content is no failure: the result is the prefix, and
    // 300,000 gives the whole 200,000 bytes.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{65'537}, size_t{199'999}, size_t{200'000},
                         size_t{300'000}}) {
        SCOPED_TRACE(limit);
        Feed feed(content);
        EXPECT_EQ(MUST(vantoria_core::read_at_most(feed.read_end.get(), limit)),
                  content.substr(0, limit));
    }
    // One byte more than the stream holds must fail, although 200,000 bytes did arrive.
    for (size_t size : {size_t{200'000}, size_t{200'001}}) {
        SCOPED_TRACE(size);
        Feed feed(content);
        std::string into(size, '\0');
        auto read = vantoria_core::read_exactly(feed.read_end.get(), into.data(), size);
        if (size == content.size()) {
            EXPECT_TRUE(read) << read.error().text();
            EXPECT_EQ(into, content);
        } else {
            EXPECT_EQ(read.error().text(), "failed to fill whole buffer");
        }
    }
}

TEST(Read, ReadSomeReportsAClosedDescriptor) {
    char byte;
    EXPECT_EQ(vantoria_core::read_some(-1, &byte, 1).error().text(),
              vantoria_core::os_error_text(EBADF));
}

}  // namespace
