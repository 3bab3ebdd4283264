/*
 * Shows a folder picker and a message box with GTK. Each function builds its dialog, blocks in
 * gtk_dialog_run, which runs a nested main loop until there is a response, and then destroys the
 * dialog. Nothing is kept from one call to the next.
 */
#include "desktop/src/platform/dialogs/dialogs.hpp"

#include "desktop/src/platform/glib/owned.hpp"
#include "desktop/src/platform/window/window_native.hpp"

namespace vantoria_desktop::platform::dialogs {

namespace {

GtkWindow* toplevel(window::Window* parent) {
    return parent ? GTK_WINDOW(parent->native().window) : nullptr;
}

// A button label with its first letter as the keyboard mnemonic, as the toolkit's own are.
std::string mnemonic(const std::string& label) {
    // GTK underlines the character after the underscore and binds it to Alt: "Abrir" becomes
    // "_Abrir" and answers to Alt+A.
    return "_" + label;
}

// The question stands inside the picker too, above its folders, in bold: a session without a
// window manager shows no title bar, and with it the title would go unseen.
void show_question(GtkWidget* dialog, const std::string& question) {
    GtkWidget* label = gtk_label_new(question.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    // The label holds its own reference to the list, so the one from pango_attr_list_new is given
    // up here.
    pango_attr_list_unref(attributes);
    gtk_widget_set_margin_start(label, 6);
    gtk_widget_set_margin_end(label, 6);
    gtk_widget_set_margin_top(label, 6);
    GtkBox* content = GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
    gtk_box_pack_start(content, label, FALSE, FALSE, 0);
    // Packing puts the label after the file chooser already in the content area; position 0 moves
    // it above.
    gtk_box_reorder_child(content, label, 0);
    // gtk_dialog_run shows the dialog but not a child added to it, so the label would stay hidden
    // without this.
    gtk_widget_show(label);
}

}  // namespace

std::optional<std::string> pick_folder(window::Window* parent, const std::string& title,
                                       const std::string& start,
                                       const FolderPickerButtons& buttons) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), toplevel(parent), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
        mnemonic(buttons.cancel).c_str(), GTK_RESPONSE_CANCEL, mnemonic(buttons.open).c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    show_question(dialog, title);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // GTK allocates the name, so it is copied before the owner frees it at the end of the
        // block. A null name, for a choice with no local path, gives the same empty result as
        // cancelling.
        const glib::GMemoryPtr<gchar> path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (path) chosen = path.get();
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void show_message(window::Window* parent, const std::string& title, const std::string& text,
                  const std::string& dismiss) {
    // The text goes in as an argument of "%s", so a percent sign in it is shown as it is and not
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(toplevel(parent), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonic(dismiss).c_str(), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace vantoria_desktop::platform::dialogs
