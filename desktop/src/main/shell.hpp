#pragma once
// What start-up builds on the main thread and the event loop's handler holds: the user-event
// queue, the window with its icon and menu bar, the web view with its handlers, the request
// queue and the dispatcher, which acts on the window through this class.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/src/result/result.hpp"
#include "desktop/src/bridge/messages.hpp"
#include "desktop/src/bridge/user_events.hpp"
#include "desktop/src/dispatcher/dispatcher.hpp"
#include "desktop/src/main/open_purchase.hpp"
#include "desktop/src/platform/webview/webview.hpp"
#include "desktop/src/platform/window/window.hpp"

namespace vantoria_desktop {

inline constexpr int window_width = 1320;
inline constexpr int window_height = 900;
inline constexpr int window_min_width = 1000;
inline constexpr int window_min_height = 586;
inline constexpr int icon_box = 64;

// The private scheme's answer for a request address, from the built-in web files.
platform::webview::SchemeReply serve_bundled(const std::string& address);
// The script that hands the interface language to the page before its own scripts.
std::string language_script(const std::string& language);

// What the shell does to the world besides the window; tests replace any of it.
struct ShellOptions {
    std::string start_address;  // the page's address when empty
    std::function<platform::webview::SchemeReply(const std::string& address)> serve = serve_bundled;
    std::function<vantoria_core::Result<void>()>
        open_purchase;                            // the build's purchase page when empty
    std::function<void()> release_authorization;  // the process's administrator right when empty
    std::function<void()> exit;                   // _exit(0) when empty
};

class Shell final : public dispatcher::Effects {
  public:
    // Start-up from the event loop to the request queue; fails with the failing step's text.
    static vantoria_core::Result<std::unique_ptr<Shell>> build(ShellOptions options = {});
    ~Shell() override;

    // A new copy of the main loop's proxy.
    Proxy proxy() const;
    // The receiving end of the request queue, for the controller thread (once).
    bridge::Receiver<controller::Request> take_requests();
    // Runs the event loop with the dispatcher as its handler.
    void run();

    platform::window::Window& window() { return *window_; }
    platform::webview::WebView& web_view() { return *web_view_; }
    dispatcher::Dispatcher& dispatcher() { return *dispatcher_; }
    const std::vector<platform::window::Submenu>& menu_bar() const { return menu_; }

    // Effects of the dispatcher. The purchase page opens off the main loop: its failure reaches
    // the page later, as an error event.
    void push(Json event) override;
    std::optional<std::string> pick_folder(const std::string& title,
                                           const std::string& initial) override;
    vantoria_core::Result<void> open_purchase() override;
    void release_authorization() override;
    void exit() override;

  private:
    explicit Shell(ShellOptions options);

    ShellOptions options_;
    std::unique_ptr<bridge::UserEvents> events_;
    std::unique_ptr<platform::window::Window> window_;
    std::vector<platform::window::Submenu> menu_;
    std::unique_ptr<platform::webview::WebView> web_view_;
    bridge::Receiver<controller::Request> requests_;
    std::unique_ptr<dispatcher::Dispatcher> dispatcher_;
    std::unique_ptr<PurchaseOpener> purchase_;
};

}  // namespace vantoria_desktop
