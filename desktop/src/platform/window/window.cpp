/*
 * Builds a GTK top-level window as a vertical column, menu bar above content box, and turns its
 * signals into calls to handlers set from outside. Custom menu entries report their identifier to
 * one receiver shared by the whole process, while editing entries go to the target held in the
 * window's own Native. open_display must succeed before a window is created; run_loop then
 * delivers the signals until quit_loop.
 */
#include "desktop/src/platform/window/window.hpp"

#include <cstdlib>

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/window/window_native.hpp"

namespace vantoria_desktop::platform::window {

namespace {

std::function<void(const std::string&)>& menu_receiver() {
    static std::function<void(const std::string&)> receiver;
    return receiver;
}

constexpr const char* identifier_key = "vt-menu-identifier";
constexpr const char* editing_key = "vt-menu-editing";

void custom_activated(GtkMenuItem* item, gpointer) {
    const auto* identifier =
        static_cast<const char*>(g_object_get_data(G_OBJECT(item), identifier_key));
    if (identifier && menu_receiver()) menu_receiver()(identifier);
}

// The target is looked up at each activation, so one attached after the menu was built is still
// reached, and a cleared one makes the entry do nothing.
void editing_activated(GtkMenuItem* item, gpointer data) {
    auto* native = static_cast<Window::Native*>(data);
    auto editing =
        static_cast<Editing>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), editing_key)));
    if (native->editing) native->editing(editing);
}

gboolean delete_requested(GtkWidget*, GdkEvent*, gpointer data) {
    auto* native = static_cast<Window::Native*>(data);
    if (native->close_request) native->close_request();
    return TRUE;  // the window stays; the process ends on its own terms
}

GtkWidget* make_item(const MenuItem& entry, Window::Native& native) {
    if (entry.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
    GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
    if (entry.kind == MenuItem::Kind::custom) {
        // The item owns this copy and frees it with itself, so the identifier outlives the
        // MenuItem it came from.
        g_object_set_data_full(G_OBJECT(item), identifier_key, g_strdup(entry.identifier.c_str()),
                               g_free);
        g_signal_connect(item, "activate", G_CALLBACK(custom_activated), nullptr);
    } else {
        // The enum value travels in the pointer itself, so there is nothing to free.
        g_object_set_data(G_OBJECT(item), editing_key,
                          GINT_TO_POINTER(static_cast<int>(entry.editing)));
        // The handler keeps this raw address, so Native must outlive the menu items.
        g_signal_connect(item, "activate", G_CALLBACK(editing_activated), &native);
    }
    // Control is always part of the shortcut: letter 's' with shift set gives Ctrl+Shift+S,
    // without it Ctrl+S.
    if (entry.shortcut) {
        auto modifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK |
                                                      (entry.shortcut->shift ? GDK_SHIFT_MASK : 0));
        gtk_widget_add_accelerator(item, "activate", native.accelerators,
                                   gdk_unicode_to_keyval(entry.shortcut->letter), modifiers,
                                   GTK_ACCEL_VISIBLE);
    }
    return item;
}

// Expects tightly packed 8-bit RGBA rows: a 32-pixel-wide icon has a stride of 32 * 4 = 128 bytes.
// g_bytes_new copies the pixels, so the icon does not depend on the caller's buffer.
glib::GObjectPtr<GdkPixbuf> make_icon(const images::Pixels& pixels) {
    glib::GBytesPtr bytes(g_bytes_new(pixels.rgba.data(), pixels.rgba.size()));
    return glib::GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, pixels.width, pixels.height, pixels.width * 4));
}

}  // namespace

Result<void> open_display() {
    // Unlike gtk_init, the check returns on failure instead of ending the process, which lets the
    // caller report it.
    if (gtk_init_check(nullptr, nullptr)) return {};
    const char* display = std::getenv("DISPLAY");
    return vantoria_core::fail(std::string("cannot open display: ") + (display ? display : ""));
}

void run_loop() {
    gtk_main();
}

void quit_loop() {
    gtk_main_quit();
}

Window::Window(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// The widgets go first, while native_ is still alive, because their signal handlers hold its
// address. The accelerator group is released separately, as create() keeps its own reference to
// it.
Window::~Window() {
    if (native_->window) gtk_widget_destroy(native_->window);
    if (native_->accelerators) g_object_unref(native_->accelerators);
}

Result<std::unique_ptr<Window>> Window::create(const Settings& settings) {
    auto native = std::make_unique<Native>();
    native->width = settings.width;
    native->height = settings.height;
    native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!native->window) return vantoria_core::fail("Não foi possível criar a janela.");
    gtk_window_set_title(GTK_WINDOW(native->window), settings.title.c_str());
    if (settings.icon) {
        auto icon = make_icon(*settings.icon);
        gtk_window_set_icon(GTK_WINDOW(native->window), icon.get());
    }
    native->accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(native->window), native->accelerators);
    native->column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    native->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The minimum applies to the content box, not the window, so the menu bar's height comes on
    // top of it.
    gtk_widget_set_size_request(native->content, settings.min_width, settings.min_height);
    // Packed from the end, so a menu bar that set_menu later packs from the start sits above it.
    gtk_box_pack_end(GTK_BOX(native->column), native->content, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(native->window), native->column);
    // Moving the unique_ptr into the Window below leaves Native at the same address, so this
    // pointer stays valid.
    g_signal_connect(native->window, "delete-event", G_CALLBACK(delete_requested), native.get());
    return std::unique_ptr<Window>(new Window(std::move(native)));
}

void Window::set_menu(const std::vector<Submenu>& submenus) {
    Native& native = *native_;
    // Destroying the old bar also takes it out of the column, so a repeated call replaces the
    // menu.
    if (native.menu_bar) gtk_widget_destroy(native.menu_bar);
    native.menu_bar = gtk_menu_bar_new();
    for (const auto& submenu : submenus) {
        GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), native.accelerators);
        for (const auto& entry : submenu.items)
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(entry, native));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(native.menu_bar), title);
    }
    gtk_box_pack_start(GTK_BOX(native.column), native.menu_bar, FALSE, FALSE, 0);
}

void Window::on_close_request(std::function<void()> handler) {
    native_->close_request = std::move(handler);
}

void Window::show() {
    Native& native = *native_;
    int menu_height = 0;
    if (native.menu_bar) {
        // Shown before it is measured, since GTK reports zero height for a hidden widget. With a
        // height of 600 and a bar of 25, the window opens 625 high and the content keeps its 600.
        gtk_widget_show_all(native.menu_bar);
        gtk_widget_get_preferred_height(native.menu_bar, nullptr, &menu_height);
    }
    gtk_window_set_default_size(GTK_WINDOW(native.window), native.width,
                                native.height + menu_height);
    gtk_widget_show_all(native.window);
}

void Window::present() {
    gtk_window_present(GTK_WINDOW(native_->window));
}

void set_menu_receiver(std::function<void(const std::string& identifier)> receiver) {
    menu_receiver() = std::move(receiver);
}

}  // namespace vantoria_desktop::platform::window
