/*
 * Turns an event into a script and has the web view evaluate it.
 */
#include "desktop/src/main/send.hpp"

#include "desktop/src/bridge/page.hpp"

namespace vantoria_desktop {

void send(platform::webview::WebView& web_view, vantoria_core::json::Json event) {
    web_view.evaluate(bridge::push_script(event));
}

}  // namespace vantoria_desktop
