#pragma once
// The toolkit side of a WebView, shared inside the platform layer only.
#include <webkit2/webkit2.h>

#include <string>

#include "desktop/src/platform/webview/webview.hpp"
#include "desktop/src/platform/window/window_native.hpp"

namespace vantoria_desktop::platform::webview {

struct WebView::Native {
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    Hooks hooks;
    window::Window::Native* host = nullptr;  // whose editing target this view is
    std::string address;                     // the page last asked to load
    int failed_loads = 0;  // web processes ended since the last load that finished
};

}  // namespace vantoria_desktop::platform::webview
