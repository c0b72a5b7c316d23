/*
 * Implements the desktop services on Linux with GIO and GTK: reading host, kernel, language and
 * titlebar settings, launching URIs, putting PNG images on the clipboard, and showing alerts, file
 * choosers and the about box. The two modal dialogs share one pattern: a heap Pending record
 * carries the window and the caller's callback and is attached to the response signal with a
 * destroy notify that deletes it. The handler moves the callback out before the dialog is let go.
 * Each calls modal_opened on its window when shown and modal_closed in its response handler.
 */
#include "linux/gtk_desktop.h"

#include <sys/utsname.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <regex>

#include "linux/gobject_ptr.h"
#include "linux/gtk_window.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

// Cuts the encoding and modifier at the first '.' or '@', then turns '_' into '-': "sr_RS@latin"
// gives "sr-RS", and "de" stays "de". An empty input gives an empty string, which callers read as
// no language.
std::string locale_to_language_tag(std::string_view locale) {
  std::string s(locale.substr(0, locale.find_first_of(".@")));
  if (s.empty() || s == "C" || s == "POSIX") return "";
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

void GtkDesktop::open_uri(const std::string& uri) {
  // With no callback, the outcome of the launch, including a failure to find a handler, never
  // reaches the caller.
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
}

void GtkDesktop::copy_png(const std::string& png) {
  // The loader is limited to PNG, so other data fails at write or close instead of being sniffed;
  // a null loader ends the call quietly.
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  gboolean ok =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  // close is evaluated before `&& ok`, so the loader is always closed even after a failed write;
  // both steps must succeed for the image to be used.
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  // The pixbuf belongs to the loader, so it is used only while `loader` still holds it.
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(clipboard);
    gtk_clipboard_set_image(clipboard, pixbuf);
    // Asks a running clipboard manager to keep the image after the app exits.
    gtk_clipboard_store(clipboard);
  }
}

std::string GtkDesktop::host_name() const {
  // The name the person gave the computer, as the desktop's settings show it.
  std::ifstream info("/etc/machine-info");
  std::string line;
  // Static, so the pattern compiles once. Quoted and bare values both match: PRETTY_HOSTNAME="Work
  // Laptop" and PRETTY_HOSTNAME=Work Laptop each yield "Work Laptop". An empty value is skipped,
  // and scanning continues.
  static const std::regex kPretty("^PRETTY_HOSTNAME=\"?([^\"]*)\"?$");
  // A missing file makes the first getline fail, so the loop is skipped and the kernel host name
  // is used.
  while (std::getline(info, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kPretty) && !m[1].str().empty()) return m[1].str();
  }
  const char* host = g_get_host_name();
  // "localhost" says nothing about the machine, so it is reported as empty, like a missing name.
  if (!host || std::string_view(host).empty() || std::string_view(host) == "localhost") return "";
  return host;
}

std::string GtkDesktop::system_version() const {
  struct utsname u {};
  int major = 0, minor = 0, patch = 0;
  // Only the leading numbers are kept: release "6.5.0-21-generic" gives "Linux 6.5.0", "6.5-rc1"
  // leaves patch at 0 for "Linux 6.5.0", and a failing uname gives "Linux 0.0.0".
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &major, &minor, &patch);
  return "Linux " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::vector<std::string> GtkDesktop::preferred_languages() const {
  std::vector<std::string> out;
  // Appends the tag unless it is empty or already listed, so a language keeps the place where it
  // first appeared.
  auto add = [&](std::string_view locale) {
    auto tag = locale_to_language_tag(locale);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
  };
  // LANGUAGE is the desktop's ordered list; the message locale comes after.
  if (const char* list = g_getenv("LANGUAGE"); list && *list) {
    std::string_view rest(list);
    // Splits on ':'; an empty piece, as in "de::fr", converts to an empty tag and is dropped by
    // add.
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // Only the first of these that is set and non-empty counts: if it is "C" it adds nothing, and
  // the later ones are still not read. Example: LANGUAGE="de:fr_FR" with LANG="de_DE.UTF-8" gives
  // de, fr-FR, de-DE.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = g_getenv(var); v && *v) {
      add(v);
      break;
    }
  }
  // The fallback means callers never get an empty list.
  if (out.empty()) out.push_back("en-US");
  return out;
}

std::string GtkDesktop::double_click_action() const {
  GCharPtr action;
  char* raw = nullptr;
  // g_object_get hands back a newly allocated copy, freed by `action`; it is null when the setting
  // has no value.
  g_object_get(gtk_settings_get_default(), "gtk-titlebar-double-click", &raw, nullptr);
  action.reset(raw);
  const std::string value = action ? action.get() : "";
  if (value == "minimize") return "Minimize";
  if (value == "none") return "None";
  // Any other value, including "toggle-maximize" or an unset setting, maps to Maximize.
  return "Maximize";
}

std::optional<std::string> GtkDesktop::mime_type_for_extension(std::string_view extension) const {
  // The type is guessed from a made-up file name alone, with no content: "png" becomes "file.png".
  const std::string name = "file." + std::string(extension);
  gboolean uncertain = FALSE;
  GCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  // An uncertain guess and the generic byte-stream type both mean there is no useful answer.
  if (!type || uncertain) return std::nullopt;
  GCharPtr mime(g_content_type_get_mime_type(type.get()));
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return std::nullopt;
  return std::string(mime.get());
}

void GtkDesktop::activate_app() {
  // With no active window, nothing happens.
  if (GtkWindow* w = gtk_application_get_active_window(app_)) gtk_window_present(w);
}

void GtkDesktop::quit() { g_application_quit(G_APPLICATION(app_)); }

void GtkDesktop::alert(Window& window, const AlertSpec& content, std::function<void(int)> done) {
  // The window must be a GtkShellWindow; the static_cast checks nothing.
  auto& shell = static_cast<GtkShellWindow&>(window);
  GtkWidget* dialog = gtk_message_dialog_new(shell.gtk(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", content.message.c_str());
  if (!content.informative.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", content.informative.c_str());
  }
  for (std::size_t i = 0; i < content.buttons.size(); ++i) {
    // Response ids are the button indices, 0 for the first, so the callback receives the index of
    // the pressed button.
    gtk_dialog_add_button(GTK_DIALOG(dialog), content.buttons[i].c_str(), static_cast<int>(i));
  }
  // Enter answers with the first button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  shell.modal_opened();
  // Lives on the heap for the response handler; the connection's destroy notify deletes it once
  // the dialog's handlers go away.
  struct Pending {
    GtkShellWindow* window;
    std::function<void(int)> done;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Moved out first, because `p` is gone once the dialog is destroyed.
        auto finish = std::move(p->done);
        p->window->modal_closed();
        // GTK owns a toplevel until it is destroyed: the answer hands it back
        // (freeing `p` too) before the caller hears it.
        gtk_widget_destroy(GTK_WIDGET(d));
        // Escape or closing the dialog counts as the last button.
        if (finish) finish(response >= 0 ? response : -1);
      }),
      new Pending{&shell, std::move(done)}, [](gpointer d, GClosure*) { delete static_cast<Pending*>(d); },
      GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

void GtkDesktop::choose_files(Window& window, bool multiple,
                              std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto& shell = static_cast<GtkShellWindow&>(window);
  // The native chooser is a plain GObject returned with a full reference, not a floating widget,
  // so it is adopted directly.
  GObjectPtr<GtkFileChooserNative> owned(
      gtk_file_chooser_native_new(nullptr, shell.gtk(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(owned.get()), multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(owned.get()), TRUE);
  // The chooser is modal to the window like any alert: while it is up, a
  // page dialog for that window answers at once.
  shell.modal_opened();
  struct Pending {
    GtkShellWindow* window;
    std::function<void(std::optional<std::vector<std::string>>)> done;
  };
  // From here the response owns the chooser.
  GtkFileChooserNative* chooser = owned.release();
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
        // Stays nullopt on cancel or close. An accepted choice yields one URI per selected file.
        std::optional<std::vector<std::string>> uris;
        std::function<void(std::optional<std::vector<std::string>>)> finish;
        {
          // The reference the chooser was made with: it goes at the end of
          // this block, and `p` with it, before the caller hears the answer.
          GObjectPtr<GtkNativeDialog> owner(d);
          auto* p = static_cast<Pending*>(data);
          p->window->modal_closed();
          if (response == GTK_RESPONSE_ACCEPT) {
            uris.emplace();
            GStringSListPtr list(gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(d)));
            // Each URI is copied into the vector before `list` frees the GSList and its strings.
            for (GSList* l = list.get(); l; l = l->next) uris->emplace_back(static_cast<char*>(l->data));
          }
          finish = std::move(p->done);
        }
        if (finish) finish(std::move(uris));
      }),
      new Pending{&shell, std::move(done)}, [](gpointer d, GClosure*) { delete static_cast<Pending*>(d); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDesktop::about(const std::string& version) {
  // The about box is tied to the active window when there is one; otherwise it stands alone.
  GtkWindow* parent = gtk_application_get_active_window(app_);
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), "Vesk");
  if (!version.empty()) gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
  gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), "app.vesk.desktop");
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  // Nobody waits for its answer: GTK keeps the window until any response
  // hands it back to be destroyed.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace vesk::linux_ui
