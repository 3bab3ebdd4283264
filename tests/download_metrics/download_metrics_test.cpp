// The download diagnostics report: when it is written, its form and its figures.
#include "desktop/src/download_metrics/download_metrics.hpp"

#include <cstdlib>
#include <fstream>

#include "core/src/json/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace metrics = vantoria_desktop::download_metrics;
using vantoria_core::json::Json;

// Each test gets its own temporary folder, a clock that moves only through advance(), and the
// environment variable naming the report, so times are exact and no test has to sleep.
struct ReportTest : testing::Test {
    vantoria_test::TempDir temp;
    std::string report = temp / "report.json";
    metrics::Clock::time_point clock{};

    void SetUp() override {
        // The lambda holds a pointer to this fixture, so TearDown has to take the clock back
        // before the fixture is destroyed.
        metrics::set_clock([this] { return clock; });
        setenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT", report.c_str(), 1);
    }
    void TearDown() override {
        metrics::set_clock(nullptr);
        unsetenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT");
    }
    void advance(double seconds) {
        clock += std::chrono::duration_cast<metrics::Clock::duration>(
            std::chrono::duration<double>(seconds));
    }
    Json read() const { return Json::parse(vantoria_test::read_file(report)); }
};

TEST_F(ReportTest, WritesASortedIndentedReportAtTheEnd) {
    {
        auto session = metrics::Session::start();
        ASSERT_TRUE(session.active);
        {
            auto timer = metrics::timer(metrics::disk_write);
            advance(0.25);
        }
        metrics::add(metrics::signing, 0.5);
        metrics::block(true, 8'388'608);
        metrics::block(true, 8'388'608);
        metrics::block(false, 100);
        advance(1);
        // Only 1.25 seconds have passed on the clock, too few for a save during the download, so
        // the folder is still empty.
        EXPECT_EQ(vantoria_test::list_folder(temp.path()), std::vector<std::string>{});
        // Must be set before the scope closes: the session's end writes the report and picks the
        // status from this flag.
        session.completed = true;
    }
    std::string text = vantoria_test::read_file(report);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.substr(0, 22), "{\n  \"binary_blocks\": 2");
    Json value = Json::parse(text);
    EXPECT_EQ(value.dump(2), text);  // sorted keys, two spaces, no final newline
    EXPECT_EQ(value["status"], "download_complete");
    EXPECT_EQ(value["schema"], 1);
    EXPECT_EQ(value["requests"], 3);
    EXPECT_EQ(value["legacy_blocks"], 1);
    // Both kinds of block count: 2 * 8,388,608 + 100 = 16,777,316.
    EXPECT_EQ(value["downloaded_bytes"], 16'777'316);
    EXPECT_EQ(value["largest_block_bytes"], 8'388'608);
    // The clock moved 0.25 and then 1 second; the 0.5 handed to add() is booked under signing
    // without moving it.
    EXPECT_DOUBLE_EQ(value["elapsed_seconds"].get<double>(), 1.25);
    EXPECT_DOUBLE_EQ(value["seconds"]["disk_write"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(value["seconds"]["signing"].get<double>(), 0.5);
    // Only two of the seven were given time here, so the untouched ones are reported as well.
    EXPECT_EQ(value["seconds"].size(), 7u);
    EXPECT_FALSE(metrics::active_metrics());
}

TEST_F(ReportTest, SavesWhileDownloadingAtMostEveryFiveSeconds) {
    auto session = metrics::Session::start();
    advance(4.9);
    metrics::block(true, 10);
    EXPECT_FALSE(std::ifstream(report).good());
    // The clock now stands at 5 seconds, and it is the next block that triggers the save, not the
    // passing of time.
    advance(0.1);
    metrics::block(true, 10);
    EXPECT_EQ(read()["status"], "downloading");
    EXPECT_EQ(read()["requests"], 2);
    // At 9 seconds the last save is 4 seconds old: the third block is counted but not written, so
    // the file still says 2 until the block at 10 seconds brings it to 4.
    advance(4);
    metrics::block(true, 10);
    EXPECT_EQ(read()["requests"], 2);
    advance(1);
    metrics::block(true, 10);
    EXPECT_EQ(read()["requests"], 4);
}

TEST_F(ReportTest, AnEndWithoutCompletionIsInterruptedAndTheNextStartsFromZero) {
    {
        auto session = metrics::Session::start();
        metrics::block(true, 5);
    }
    EXPECT_EQ(read()["status"], "interrupted");
    EXPECT_EQ(read()["requests"], 1);
    {
        auto session = metrics::Session::start();
        session.completed = true;
    }
    EXPECT_EQ(read()["requests"], 0);
    EXPECT_EQ(read()["status"], "download_complete");
}

TEST_F(ReportTest, WritesNothingWithoutAnAbsolutePath) {
    // A relative path and an empty one both leave the session inactive, and the calls below then
    // record nothing.
    for (const char* value : {"report.json", ""}) {
        setenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT", value, 1);
        auto session = metrics::Session::start();
        EXPECT_FALSE(session.active);
        metrics::block(true, 1);
        metrics::add(metrics::signing, 1);
        EXPECT_FALSE(metrics::active_metrics());
    }
    unsetenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT");
    { auto session = metrics::Session::start(); }
    EXPECT_EQ(vantoria_test::list_folder(temp.path()), std::vector<std::string>{});
}

TEST_F(ReportTest, AnUnwritableReportIsSkipped) {
    // The parent folder does not exist. Both the save due after 6 seconds and the one at the end
    // fail without an exception, and the folder is not created.
    setenv("VT_DOWNLOAD_DIAGNOSTICS_REPORT", (temp / "missing/report.json").c_str(), 1);
    {
        auto session = metrics::Session::start();
        advance(6);
        metrics::block(true, 1);
        session.completed = true;
    }
    EXPECT_EQ(vantoria_test::list_folder(temp.path()), std::vector<std::string>{});
}

}  // namespace
