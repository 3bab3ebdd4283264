#pragma once
// Pushing one event into the page.
#include "core/src/json/json.hpp"
#include "desktop/src/platform/webview/webview.hpp"

namespace vantoria_desktop {

// Evaluates "window.receive && window.receive(<event>);" in the page without waiting; a page
// that cannot take it loses the event silently.
void send(platform::webview::WebView& web_view, vantoria_core::json::Json event);

}  // namespace vantoria_desktop
