#include "desktop/src/platform/webview/webview.hpp"

#include <cstdlib>
#include <map>

#include "build_settings.hpp"
#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/webview/webview_native.hpp"

namespace vantoria_desktop::platform::webview {

namespace {

constexpr const char* message_channel = "ipc";
constexpr const char* native_key = "vt-web-view";

// Longest text, in UTF-16 code units, that crosses to the native side. A unit is at least one
// byte of UTF-8, so a longer text is longer than any accepted body too: it is refused where it
// is made, before the web process serialises it.
constexpr size_t max_message_units = 8192;

// window.ipc.postMessage over the toolkit's message handler; the page hands it one text.
const std::string ipc_script =
    "(function () {\n"
    "  var channel = window.webkit.messageHandlers.ipc;\n"
    "  window.ipc = { postMessage: function (message) {\n"
    "    if (typeof message === 'string' && message.length <= " +
    std::to_string(max_message_units) +
    ") channel.postMessage(message);\n"
    "  } };\n"
    "})();\n";

// The length of a script string in UTF-16 code units, read without converting the text; -1 when
// it cannot be read.
double string_units(JSCValue* value) {
    glib::GObjectPtr<JSCValue> length(jsc_value_object_get_property(value, "length"));
    if (!length || !jsc_value_is_number(length.get())) return -1;
    return jsc_value_to_double(length.get());
}

WebView::Native* owner(WebKitWebView* view) {
    return static_cast<WebView::Native*>(g_object_get_data(G_OBJECT(view), native_key));
}

void finish(WebKitURISchemeRequest* request, const SchemeReply& reply) {
    glib::GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_data(
        reply.body.data(), static_cast<gssize>(reply.body.size()), nullptr));
    glib::GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(reply.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (reply.content_type)
        soup_message_headers_replace(headers, "Content-Type", reply.content_type->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    if (reply.content_type)
        webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type->c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_request(WebKitURISchemeRequest* request, gpointer) {
    WebView::Native* native = owner(webkit_uri_scheme_request_get_web_view(request));
    static const uint8_t not_found[] = {'N', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'};
    SchemeReply reply{404, std::nullopt, not_found};
    if (native && native->hooks.serve)
        reply = native->hooks.serve(webkit_uri_scheme_request_get_uri(request));
    finish(request, reply);
}

// WebKit serves its remote inspector (the page, its scripts and window.ipc) to any local
// process at the address these variables name, read when the web context is made. Only a
// test build leaves them for WebKit; the release forgets them before the first view is made,
// which comes before the controller thread starts.
void refuse_remote_inspector() {
    if (vantoria_build::remote_inspector) return;
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

// The private scheme is registered once per process on the shared web context; each request
// finds the hooks of the view that made it.
void register_scheme(const std::string& scheme) {
    static std::map<std::string, bool> registered;
    if (scheme.empty() || registered[scheme]) return;
    registered[scheme] = true;
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), scheme.c_str(),
                                           serve_request, nullptr, nullptr);
}

void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* native = static_cast<WebView::Native*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!native->hooks.message || !jsc_value_is_string(value)) return;
    // A text posted around window.ipc is measured before it is copied out of the script engine.
    const double units = string_units(value);
    if (units < 0 || units > max_message_units) return;
    glib::GBytesPtr bytes(jsc_value_to_string_as_bytes(value));
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string body(text ? text : "", size);
    const char* sender = webkit_web_view_get_uri(native->view);
    native->hooks.message(sender ? sender : "", std::move(body));
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
    auto* native = static_cast<WebView::Native*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* address =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (address && native->hooks.allow_navigation &&
                native->hooks.allow_navigation(address))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* refuse_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Handled, so the toolkit shows no menu of its own.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* native = static_cast<WebView::Native*>(data);
    if (event == WEBKIT_LOAD_COMMITTED && native->hooks.replaced) native->hooks.replaced();
    if (event == WEBKIT_LOAD_FINISHED) {
        native->failed_loads = 0;
        if (native->hooks.loaded) native->hooks.loaded();
    }
}

// A page that takes its web process down at every load is not loaded for ever.
constexpr int max_failed_loads = 3;

// The web process ended under the page: a new one loads the page again, which then gets what
// every loaded page gets.
void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* native = static_cast<WebView::Native*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || native->address.empty()) return;
    if (++native->failed_loads > max_failed_loads) return;
    webkit_web_view_load_uri(view, native->address.c_str());
}

void run_editing(WebKitWebView* view, window::Editing editing) {
    using window::Editing;
    const char* command = WEBKIT_EDITING_COMMAND_UNDO;
    switch (editing) {
        case Editing::undo:
            command = WEBKIT_EDITING_COMMAND_UNDO;
            break;
        case Editing::redo:
            command = WEBKIT_EDITING_COMMAND_REDO;
            break;
        case Editing::cut:
            command = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case Editing::copy:
            command = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case Editing::paste:
            command = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case Editing::select_all:
            command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
    }
    webkit_web_view_execute_editing_command(view, command);
}

}  // namespace

WebView::WebView(std::unique_ptr<Native> native) : native_(std::move(native)) {}

WebView::~WebView() {
    if (native_->content) g_signal_handlers_disconnect_by_data(native_->content, native_.get());
    if (native_->host) native_->host->editing = nullptr;
    if (native_->view) {
        g_signal_handlers_disconnect_by_data(native_->view, native_.get());
        g_object_set_data(G_OBJECT(native_->view), native_key, nullptr);
        GtkWidget* widget = GTK_WIDGET(native_->view);
        if (GtkWidget* parent = gtk_widget_get_parent(widget))
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        g_object_unref(native_->view);
    }
    if (native_->content) g_object_unref(native_->content);
}

Result<std::unique_ptr<WebView>> WebView::create(window::Window& window, Hooks hooks) {
    refuse_remote_inspector();
    auto native = std::make_unique<Native>();
    native->hooks = std::move(hooks);
    native->content = webkit_user_content_manager_new();
    for (const auto& source : native->hooks.start_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(native->content, script);
        webkit_user_script_unref(script);
    }
    register_scheme(native->hooks.scheme);
    if (native->hooks.message) {
        WebKitUserScript* script =
            webkit_user_script_new(ipc_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(native->content, script);
        webkit_user_script_unref(script);
        g_signal_connect(native->content, "script-message-received::ipc",
                         G_CALLBACK(message_received), native.get());
        if (!webkit_user_content_manager_register_script_message_handler(native->content,
                                                                         message_channel))
            return vantoria_core::fail("Não foi possível registrar o canal da página.");
    }
    GtkWidget* widget = webkit_web_view_new_with_user_content_manager(native->content);
    if (!widget) return vantoria_core::fail("Não foi possível criar a visualização da página.");
    native->view = WEBKIT_WEB_VIEW(g_object_ref_sink(widget));
    g_object_set_data(G_OBJECT(native->view), native_key, native.get());
    g_signal_connect(native->view, "decide-policy", G_CALLBACK(decide_policy), native.get());
    g_signal_connect(native->view, "create", G_CALLBACK(refuse_window), native.get());
    g_signal_connect(native->view, "context-menu", G_CALLBACK(refuse_context_menu), native.get());
    g_signal_connect(native->view, "load-changed", G_CALLBACK(load_changed), native.get());
    g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(web_process_terminated),
                     native.get());

    native->host = &window.native();
    gtk_box_pack_start(GTK_BOX(native->host->content), widget, TRUE, TRUE, 0);
    native->host->editing = [view = native->view](window::Editing editing) {
        run_editing(view, editing);
    };
    return std::unique_ptr<WebView>(new WebView(std::move(native)));
}

void WebView::load(const std::string& address) {
    native_->address = address;
    webkit_web_view_load_uri(native_->view, address.c_str());
}

void WebView::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(native_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string WebView::address() const {
    const char* uri = webkit_web_view_get_uri(native_->view);
    return uri ? uri : "";
}

}  // namespace vantoria_desktop::platform::webview
