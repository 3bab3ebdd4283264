#pragma once
// A shell on a private display with a test page served over the private scheme, a recorded exit
// and the request queue read by the test in place of the controller thread.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop/src/bundled/bundled.hpp"
#include "desktop/src/main/shell.hpp"
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"
#include "tests/support/display/display.hpp"
#include "tests/support/temp_dir.hpp"

namespace vantoria_test {

namespace gtk_testing = vantoria_desktop::platform::gtk_testing;

// The test page: records every event and posts the page's first command at once.
inline constexpr const char* test_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><script>
window.languageAtStart = window.VT_SYSTEM_LANGUAGE;
window.received = [];
window.receive = function (event) { window.received.push(event); };
window.ipc.postMessage(JSON.stringify({action: "state", id: 0}));
</script></head><body><p id="text">Vantoria</p><a id="link" href="other.html">other</a></body></html>)html";

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        use_private_display();
        files_["index.html"] = test_page;
        files_["other.html"] = "<p>other</p>";
        vantoria_desktop::ShellOptions options;
        options.serve = [this](const std::string& address) { return serve(address); };
        options.exit = [this] { ++exits_; };
        options.release_authorization = [this] { ++releases_; };
        // Runs off the main loop: a slow stand-in for the browser's start, counted.
        options.open_purchase = [this]() -> vantoria_core::Result<void> {
            ++purchase_openings_;
            if (std::this_thread::get_id() == main_thread_) ++purchase_on_main_thread_;
            if (++purchase_running_ > 1) ++purchase_overlaps_;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            --purchase_running_;
            return {};
        };
        auto built = vantoria_desktop::Shell::build(std::move(options));
        ASSERT_TRUE(built) << built.error().text();
        shell_ = std::move(*built);
        requests_ = shell_->take_requests();
        // The first web process can take long to start on a loaded machine.
        ASSERT_TRUE(
            gtk_testing::pump_until([&] { return served_["index.html"] > 0 && page_ready(); }));
        // The page's first command starts a job; the test plays the controller and ends it.
        first_request_ = next_request();
        ASSERT_TRUE(first_request_);
        finish_job();
    }

    void finish_job() {
        post(vantoria_desktop::Finished{});
        ASSERT_TRUE(gtk_testing::pump_until([&] { return !shell_->dispatcher().job_running(); }));
    }

    void TearDown() override {
        gtk_testing::stop_answering_dialogs();
        shell_.reset();
    }

    vantoria_desktop::platform::webview::SchemeReply serve(const std::string& address) {
        std::string path(vantoria_desktop::bundled::path_of(address));
        while (!path.empty() && path.front() == '/')
            path.erase(0, 1);
        ++served_[path];
        auto file = files_.find(path);
        static const unsigned char not_found[] = {'N', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'};
        if (file == files_.end()) return {404, std::nullopt, not_found};
        const auto* bytes = reinterpret_cast<const unsigned char*>(file->second.data());
        return {200, "text/html; charset=utf-8", {bytes, file->second.size()}};
    }

    bool page_ready() { return eval("document.readyState === 'complete'") == "true"; }

    std::string eval(const std::string& script) {
        return gtk_testing::evaluate(shell_->web_view(), script).value_or("<failed>");
    }

    // The next job request the dispatcher handed to the controller, waiting for it.
    std::optional<vantoria_desktop::controller::Request> next_request() {
        std::optional<vantoria_desktop::controller::Request> request;
        gtk_testing::pump_until([&] { return (request = requests_.try_recv()).has_value(); });
        return request;
    }

    void post(vantoria_desktop::Message message) {
        ASSERT_TRUE(shell_->proxy().post(std::move(message)));
    }

    std::unique_ptr<vantoria_desktop::Shell> shell_;
    vantoria_desktop::bridge::Receiver<vantoria_desktop::controller::Request> requests_;
    std::optional<vantoria_desktop::controller::Request> first_request_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> served_;
    int exits_ = 0;
    std::atomic<int> purchase_openings_{0};
    std::atomic<int> purchase_on_main_thread_{0};
    std::atomic<int> purchase_running_{0};
    std::atomic<int> purchase_overlaps_{0};
    const std::thread::id main_thread_ = std::this_thread::get_id();
    int releases_ = 0;
};

}  // namespace vantoria_test
