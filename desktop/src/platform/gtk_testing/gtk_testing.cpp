/*
 * Drives a GTK window from a test by iterating the default main context, on which events, timers
 * and asynchronous results arrive. Dialogs are answered by a 20 ms timer whose chooser and record
 * list sit in one static Answerer: answer_dialogs installs them, each tick scans the toplevel
 * windows, and stop_answering_dialogs must run before the record list goes away. Script evaluation
 * starts WebKit's asynchronous call and pumps the loop until the callback has reported. The
 * functions that read sizes and menus look straight at the live widgets, so a change shows only
 * after the loop has run.
 */
#include "desktop/src/platform/gtk_testing/gtk_testing.hpp"

#include <memory>

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/webview/webview_native.hpp"
#include "desktop/src/platform/window/window_native.hpp"

namespace vantoria_desktop::platform::gtk_testing {

namespace {

struct Answerer {
    // May be empty; a folder picker is then cancelled.
    std::function<std::optional<std::string>(const DialogSeen&)> choose;
    // Borrowed from the test and may be null, in which case nothing is recorded.
    std::vector<DialogSeen>* seen = nullptr;
    // The id of the scanning timer; 0 means that none runs.
    guint source = 0;
};

Answerer& answerer() {
    static Answerer instance;
    return instance;
}

std::string text_or_empty(const char* text) {
    return text ? text : "";
}

void collect_items(GtkWidget* menu, std::vector<std::string>& labels) {
    // The caller owns the returned list but not the items in it, so only the list is freed.
    glib::GListPtr children_list(gtk_container_get_children(GTK_CONTAINER(menu)));
    GList* children = children_list.get();
    for (GList* child = children; child; child = child->next) {
        auto* item = GTK_MENU_ITEM(child->data);
        const char* label = GTK_IS_SEPARATOR_MENU_ITEM(item) ? "" : gtk_menu_item_get_label(item);
        labels.emplace_back(label ? label : "");
    }
}

// Searches depth first for the exact text that menu_labels returns. An item with a submenu is
// searched through but never returned itself, so a title in the bar is not found by its own label.
// Where labels repeat, the first in menu order wins.
GtkMenuItem* find_item(GtkWidget* shell, const std::string& label) {
    GtkMenuItem* found = nullptr;
    glib::GListPtr children_list(gtk_container_get_children(GTK_CONTAINER(shell)));
    GList* children = children_list.get();
    for (GList* child = children; child && !found; child = child->next) {
        auto* item = GTK_MENU_ITEM(child->data);
        const char* text = gtk_menu_item_get_label(item);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(item))
            found = find_item(submenu, label);
        else if (text && label == text)
            found = item;
    }
    return found;
}

int count_shown() {
    int shown = 0;
    glib::GListPtr windows_list(gtk_window_list_toplevels());
    GList* windows = windows_list.get();
    // The toplevel list also holds windows that exist but are hidden, so only mapped ones count.
    for (GList* entry = windows; entry; entry = entry->next)
        if (gtk_widget_get_mapped(GTK_WIDGET(entry->data))) ++shown;
    return shown;
}

// The labels of a dialog's answer buttons (cancel, accept, OK), as the user reads them.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    std::vector<std::string> labels;
    // The labels come in this order whatever the dialog's layout, and a response without a button
    // is passed over.
    for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK}) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
        if (!button || !GTK_IS_BUTTON(button)) continue;
        std::string label = text_or_empty(gtk_button_get_label(GTK_BUTTON(button)));
        // With underlining on, the first underscore marks the mnemonic and is not drawn: "_Open"
        // is recorded as "Open".
        if (gtk_button_get_use_underline(GTK_BUTTON(button)))
            if (size_t mark = label.find('_'); mark != std::string::npos) label.erase(mark, 1);
        labels.push_back(label);
    }
    return labels;
}

// Records everything before it responds, because the response may close the dialog. The chooser is
// not asked: a message dialog gets OK in every case.
void answer_message(GtkWidget* dialog) {
    DialogSeen seen;
    seen.shown_windows = count_shown();
    seen.title = text_or_empty(gtk_window_get_title(GTK_WINDOW(dialog)));
    seen.buttons = button_labels(dialog);
    gchar* text = nullptr;
    // The property is handed out as a newly allocated string, which owned_text frees.
    g_object_get(dialog, "text", &text, nullptr);
    glib::GMemoryPtr<gchar> owned_text(text);
    seen.text = text ? text : "";
    if (answerer().seen) answerer().seen->push_back(seen);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

// What a dialog says above its contents: the text of a shown label that is the first child of
// its content area, else nothing.
std::string heading(GtkWidget* dialog) {
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    glib::GListPtr children(gtk_container_get_children(GTK_CONTAINER(content)));
    GList* first = children.get();
    // An empty content area gives a null list, so `first` is tested before its data is read.
    if (!first || !GTK_IS_LABEL(first->data) || !gtk_widget_get_visible(GTK_WIDGET(first->data)))
        return "";
    return text_or_empty(gtk_label_get_text(GTK_LABEL(first->data)));
}

// Records the picker and asks the chooser for a folder. With no choice it cancels at once;
// otherwise it starts a timer of its own and returns before the picker is answered, so the loop
// must go on running.
void answer_picker(GtkWidget* dialog) {
    DialogSeen seen;
    seen.shown_windows = count_shown();
    seen.title = text_or_empty(gtk_window_get_title(GTK_WINDOW(dialog)));
    seen.text = heading(dialog);
    seen.buttons = button_labels(dialog);
    glib::GMemoryPtr<gchar> folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    seen.folder = folder ? folder.get() : "";
    if (answerer().seen) answerer().seen->push_back(seen);
    auto choice = answerer().choose ? answerer().choose(seen) : std::nullopt;
    if (!choice) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return;
    }
    // The picker changes folder asynchronously; accept once it is there.
    struct Pending {
        // Borrowed: the dialog must stay alive until the timer has answered it.
        GtkWidget* dialog;
        std::string choice;
        // A g_get_monotonic_time value, in microseconds.
        gint64 give_up;
    };
    // Opening the chosen folder itself needs no listing of its parent; with nothing selected
    // a folder picker answers its current folder.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), choice->c_str());
    // Belongs to the timer callback, which deletes it on its last run. The 30'000'000 microseconds
    // give the picker 30 seconds to get to the folder.
    auto* pending = new Pending{dialog, *choice, g_get_monotonic_time() + 30'000'000};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* pending = static_cast<Pending*>(data);
            glib::GMemoryPtr<gchar> selected(
                gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(pending->dialog)));
            // The comparison is by text, so the chooser must spell the path as GTK does; another
            // spelling of the same folder waits for the deadline.
            const bool ready = selected && pending->choice == selected.get();
            // Past the deadline the picker is accepted with whatever it has selected, so the
            // dialog does not stay open for good.
            if (!ready && g_get_monotonic_time() < pending->give_up) return G_SOURCE_CONTINUE;
            gtk_dialog_response(GTK_DIALOG(pending->dialog), GTK_RESPONSE_ACCEPT);
            delete pending;
            return G_SOURCE_REMOVE;
        },
        pending);
}

// Whether a dialog has been on screen long enough to show what it loads (a picker's folder).
bool settled(GtkWidget* widget) {
    constexpr gint64 settle_time = 300'000;  // microseconds
    auto* first_seen = static_cast<gint64*>(g_object_get_data(G_OBJECT(widget), "vt-first-seen"));
    if (!first_seen) {
        // The time is kept on the widget, so that each dialog has its own clock and g_free
        // releases it together with the dialog. On this first call no time has passed and the
        // answer is no; with a tick every 20 ms, the 300 ms are reached about fifteen ticks later.
        first_seen = g_new(gint64, 1);
        *first_seen = g_get_monotonic_time();
        g_object_set_data_full(G_OBJECT(widget), "vt-first-seen", first_seen, g_free);
    }
    return g_get_monotonic_time() - *first_seen >= settle_time;
}

// One tick of the scanning timer. It also runs inside a dialog's own nested loop, which is how a
// modal dialog gets answered while the code that opened it still waits.
gboolean look_for_dialogs(gpointer) {
    glib::GListPtr windows_list(gtk_window_list_toplevels());
    GList* windows = windows_list.get();
    for (GList* entry = windows; entry; entry = entry->next) {
        auto* widget = GTK_WIDGET(entry->data);
        if (!gtk_widget_get_mapped(widget) || g_object_get_data(G_OBJECT(widget), "vt-answered"))
            continue;
        if (!settled(widget)) continue;
        if (GTK_IS_MESSAGE_DIALOG(widget)) {
            g_object_set_data(G_OBJECT(widget), "vt-answered", GINT_TO_POINTER(1));
            answer_message(widget);
        } else if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) {
            // Marked before it is answered: the answer to a picker comes later, and without the
            // mark the next tick would record the picker again and start a second timer for it.
            g_object_set_data(G_OBJECT(widget), "vt-answered", GINT_TO_POINTER(1));
            answer_picker(widget);
        }
    }
    // The timer stays, to catch later dialogs, until stop_answering_dialogs removes it.
    return G_SOURCE_CONTINUE;
}

}  // namespace

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of zero.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // The iteration does not block, so the deadline is still checked when no event comes; the
        // 1 ms sleep keeps an idle loop from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    // The extra second puts the limit of pump_until behind `end`, so that the condition ends the
    // wait: for 200 ms it holds just after 200 ms, while the limit lies at 1200 ms.
    pump_until([&] { return std::chrono::steady_clock::now() > end; },
               duration + std::chrono::seconds(1));
}

Size content_size(window::Window& window) {
    GtkAllocation allocation;
    // This is the size from the last layout pass, so after a resize the loop must run before it
    // changes.
    gtk_widget_get_allocation(window.native().content, &allocation);
    return {allocation.width, allocation.height};
}

Size icon_size(window::Window& window) {
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window.native().window));
    // A window without an icon gives 0 by 0.
    if (!icon) return {};
    return {gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)};
}

void resize(window::Window& window, int width, int height) {
    gtk_window_resize(GTK_WINDOW(window.native().window), width, height);
}

bool visible(window::Window& window) {
    return gtk_widget_get_mapped(window.native().window);
}

std::vector<std::pair<std::string, std::vector<std::string>>> menu_labels(window::Window& window) {
    std::vector<std::pair<std::string, std::vector<std::string>>> result;
    GtkWidget* bar = window.native().menu_bar;
    if (!bar) return result;
    glib::GListPtr titles_list(gtk_container_get_children(GTK_CONTAINER(bar)));
    GList* titles = titles_list.get();
    for (GList* entry = titles; entry; entry = entry->next) {
        auto* title = GTK_MENU_ITEM(entry->data);
        std::vector<std::string> labels;
        // A title without a submenu is still listed, with no labels, so the result keeps the order
        // and length of the bar.
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(title)) collect_items(submenu, labels);
        result.emplace_back(gtk_menu_item_get_label(title), std::move(labels));
    }
    return result;
}

bool choose_menu_item(window::Window& window, const std::string& label) {
    GtkWidget* bar = window.native().menu_bar;
    GtkMenuItem* item = bar ? find_item(bar, label) : nullptr;
    if (!item) return false;
    // The item's handlers run inside this call, before it returns.
    gtk_menu_item_activate(item);
    return true;
}

// Builds a key press by hand and gives it straight to GTK's dispatcher. The window must be
// realized, since it has no GdkWindow before that.
void press_shortcut(window::Window& window, char letter, bool shift) {
    GtkWidget* widget = window.native().window;
    GdkWindow* surface = gtk_widget_get_window(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(surface));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = GDK_CONTROL_MASK | (shift ? GDK_SHIFT_MASK : 0);
    // With Shift held, a keyboard yields the capital: 's' is sent as the key value of 'S' along
    // with the Shift mask.
    event->key.keyval =
        gdk_unicode_to_keyval(static_cast<guint32>(shift ? g_ascii_toupper(letter) : letter));
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    // GTK also uses the hardware key code to match shortcuts, so the event takes the first key of
    // the current keymap that yields this value; without one, code and group stay as they were.
    const bool known = gdk_keymap_get_entries_for_keyval(
        gdk_keymap_get_for_display(gdk_display_get_default()), event->key.keyval, &entries, &count);
    const glib::GMemoryPtr<GdkKeymapKey> keys(entries);
    if (known && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys.get()[0].keycode);
        event->key.group = static_cast<guint8>(keys.get()[0].group);
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void request_close(window::Window& window) {
    // GTK delivers the close request from the loop, so the window is still open when this returns.
    gtk_window_close(GTK_WINDOW(window.native().window));
}

bool loading(webview::WebView& view) {
    return webkit_web_view_is_loading(view.native().view);
}

// A timeout and a failed script both give nothing, while a value that has no JSON form gives the
// text "undefined". The script `1 + 1` gives "2".
std::optional<std::string> evaluate(webview::WebView& view, const std::string& script) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> json;
    };
    // Shared with the callback, which may still come after this call has given up waiting.
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_evaluate_javascript(
        view.native().view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the heap copy of the shared pointer passed as user data, so the
            // callback's share is released on each path.
            std::unique_ptr<std::shared_ptr<Outcome>> outcome(
                static_cast<std::shared_ptr<Outcome>*>(data));
            glib::GErrorPtr error;
            glib::GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
            if (value) {
                glib::GMemoryPtr<gchar> json(jsc_value_to_json(value.get(), 0));
                (*outcome)->json = json ? json.get() : "undefined";
            }
            (*outcome)->done = true;
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!pump_until([&] { return outcome->done; })) return std::nullopt;
    return outcome->json;
}

void answer_dialogs(std::function<std::optional<std::string>(const DialogSeen&)> choose,
                    std::vector<DialogSeen>* seen) {
    // An earlier timer is removed first; otherwise its id would be overwritten and it could no
    // longer be stopped.
    stop_answering_dialogs();
    answerer().choose = std::move(choose);
    answerer().seen = seen;
    answerer().source = g_timeout_add(20, look_for_dialogs, nullptr);
}

void stop_answering_dialogs() {
    if (answerer().source) g_source_remove(answerer().source);
    // Drops the chooser with its captures and the borrowed list, and sets the id to 0, so a second
    // call does nothing.
    answerer() = {};
}

int shown_windows() {
    return count_shown();
}

void evaluate_repeatedly(webview::WebView& view, const std::string& script, int count) {
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        webkit_web_view_evaluate_javascript(
            view.native().view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                glib::GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr));
                // A failed evaluation counts too, so a script that throws does not hold up the
                // wait.
                ++*static_cast<int*>(data);
            },
            &finished);
    }
    pump_until([&] { return finished == count; }, std::chrono::seconds(60));
}

vantoria_core::Result<void> save_screenshot(const std::string& path) {
    GdkWindow* root = gdk_get_default_root_window();
    // The root window covers the whole screen. This call reports failure by null alone, with no
    // GError to take a text from.
    glib::GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(
        root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    if (!shot) return vantoria_core::fail("the screen could not be read");
    glib::GErrorPtr error;
    if (gdk_pixbuf_save(shot.get(), path.c_str(), "png", error.out(), nullptr)) return {};
    return vantoria_core::fail(error.message("the screenshot could not be saved"));
}

}  // namespace vantoria_desktop::platform::gtk_testing
