// A bare WebKitGTK window and nothing else: the same window size and the same window.ipc as the
// application's, loading `address`. With "first" it ends (status 0) when the page posts its
// first message; with "idle" it then stands idle for two seconds and prints its VmRSS in KiB.
// Status 1 when the page posts nothing within 30 seconds.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>

#include "bench/bare_view/idle.hpp"

namespace {

bool idle = false;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    if (idle) vantoria_bench::print_idle_rss();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !gtk_init_check(nullptr, nullptr)) return 2;
    idle = std::strcmp(argv[2], "idle") == 0;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        "window.ipc = { postMessage: function (m) { "
        "window.webkit.messageHandlers.ipc.postMessage(m); } };",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ipc");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1320, 900);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    vantoria_bench::run_loop_for(std::chrono::seconds(30));
    return 1;
}
