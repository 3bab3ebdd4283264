#pragma once
// The web view that fills the window: scripts that run before the page's own, a private URL
// scheme served from memory, the page's message channel window.ipc.postMessage, the navigation
// and new-window policies, script evaluation and the editing commands of the menu. The toolkit's
// own context menu (back, forward, stop, reload) is never shown: nothing navigates the page but
// the application. A web process that ends (a crash, the out-of-memory killer) is replaced: the
// page is loaded again, and its hooks run as for any load.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/platform/window/window.hpp"

namespace vantoria_desktop::platform::webview {

using vantoria_core::Result;

// One answer of the private scheme. The body must outlive the web view (built-in data).
struct SchemeReply {
    int status = 200;
    std::optional<std::string> content_type;  // the only header; none at all when empty
    std::span<const uint8_t> body;
};

struct Hooks {
    // Run in order at document start in the top frame, before any script of the page.
    std::vector<std::string> start_scripts;
    // The private scheme and its handler, given the whole request address.
    std::string scheme;
    std::function<SchemeReply(const std::string& address)> serve;
    // Each text the page passes to window.ipc.postMessage, with the view's address at that moment.
    std::function<void(const std::string& sender, std::string body)> message;
    // Whether the top frame may load an address; new windows are always refused.
    std::function<bool(const std::string& address)> allow_navigation;
    // Each time a new document of the top frame replaces the one shown (the first load and every
    // reload), before its scripts run.
    std::function<void()> replaced;
    // Each time a load of the top frame has finished (the first one and every reload). Its own
    // scripts may have run long before.
    std::function<void()> loaded;
};

class WebView {
  public:
    struct Native;

    // Builds the view into the window's content and makes it the window's editing target.
    static Result<std::unique_ptr<WebView>> create(window::Window& window, Hooks hooks);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    void load(const std::string& address);
    // Evaluates a script in the page's main frame without waiting; every failure is ignored.
    void evaluate(const std::string& script);
    // The view's current address ("" before the first load).
    std::string address() const;

    Native& native() { return *native_; }

  private:
    explicit WebView(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace vantoria_desktop::platform::webview
