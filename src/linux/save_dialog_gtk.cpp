/*
 * Shows a native save dialog that is modal to a shell window and passes the chosen local path to a
 * callback. ask builds the chooser, marks the window as having a modal open, and leaves a heap
 * Pending owning the chooser, the window pointer and the callback. on_response takes that Pending
 * back, ends the modal state and calls done with the path or nullopt.
 */
#include "linux/save_dialog_gtk.h"

#include <gtk/gtk.h>

#include <memory>

#include "linux/glib_ptr.h"
#include "linux/gobject_ptr.h"
#include "linux/gtk_window.h"

namespace vesk::linux_ui {

namespace {

// Lives from the dialog's showing to its answer.
struct Pending {
  GObjectPtr<GtkFileChooserNative> chooser;
  GtkShellWindow* window;
  std::function<void(std::optional<std::filesystem::path>)> done;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Taking ownership back here frees the Pending, and with it the chooser reference, when this
  // function returns. The handler is disconnected first, so no later response can reach the freed
  // data.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  pending->window->modal_closed();
  std::optional<std::filesystem::path> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    // A place without a local path (a remote location) cannot take the file.
    if (file) path = std::filesystem::path(file.get());
  }
  pending->done(std::move(path));
}

}  // namespace

void GtkSaveDialog::ask(platform::Window& window, const std::string& suggested_name,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
  auto& shell_window = static_cast<GtkShellWindow&>(window);
  auto* chooser = gtk_file_chooser_native_new(title_.c_str(), shell_window.gtk(), GTK_FILE_CHOOSER_ACTION_SAVE,
                                              accept_.c_str(), nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!suggested_name.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested_name.c_str());
  auto* pending = new Pending{GObjectPtr<GtkFileChooserNative>(chooser), &shell_window, std::move(done)};
  shell_window.modal_opened();
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vesk::linux_ui
