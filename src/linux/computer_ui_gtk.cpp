/*
 * Shows computer use's GTK windows: a modal list for picking one installed app, a native folder
 * chooser, and a privacy window with the permission states. When a consent changer is set, the
 * privacy window also lets the person switch the app's own answers. Each chooser gives its
 * callback and parent to a heap struct owned by the response handler. That handler tells the
 * parent the modal closed, lets the dialog go, and only then calls back. The parent's modal_opened
 * is called before showing, so it pairs with that modal_closed. The privacy window is built once,
 * hidden when closed, and has its grid refilled on every call.
 */
#include "linux/computer_ui_gtk.h"

#include <gio/gdesktopappinfo.h>

#include <memory>
#include <utility>

#include "linux/gobject_ptr.h"
#include "linux/gtk_window.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// dynamic_cast yields nullptr for a null parent or one of another kind, and the callers then treat
// the dialog as having no parent.
GtkShellWindow* shell_window(Window* parent) { return dynamic_cast<GtkShellWindow*>(parent); }

// A dialog is modal to its parent, or to the whole application without one.
void make_modal(GtkWindow* dialog, GtkShellWindow* parent) {
  gtk_window_set_modal(dialog, TRUE);
  // Destroy-with-parent keeps the dialog from outliving the window it belongs to.
  if (parent) {
    gtk_window_set_transient_for(dialog, parent->gtk());
    gtk_window_set_destroy_with_parent(dialog, TRUE);
  }
}

// State of one app chooser, made in choose_app and deleted by the dialog's response handler. Rows
// are inserted in the order of `apps`, which is how a selected row index maps back to an app.
struct AppChooser {
  std::vector<InstalledApp> apps;
  std::function<void(std::optional<InstalledApp>)> done;
  GtkShellWindow* parent = nullptr;
  GtkListBox* list = nullptr;
};

GtkWidget* app_row(const InstalledApp& app) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_margin_start(box, 6);
  gtk_widget_set_margin_end(box, 6);
  gtk_widget_set_margin_top(box, 3);
  gtk_widget_set_margin_bottom(box, 3);
  GtkWidget* image = nullptr;
  // The icon comes from the desktop entry named by app.id. An id with no entry, or an entry
  // without an icon, falls back to the generic executable icon.
  if (GObjectPtr<GDesktopAppInfo> info{g_desktop_app_info_new(app.id.c_str())}) {
    if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()))) {
      image = gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_DND);
    }
  }
  if (!image) image = gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DND);
  gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(app.name.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  return box;
}

}  // namespace

GtkComputerUi::GtkComputerUi(GtkApplication* app, Localized localized)
    : app_(app), localized_(std::move(localized)) {}

GtkComputerUi::~GtkComputerUi() = default;

void GtkComputerUi::choose_app(Window* parent, std::vector<InstalledApp> apps,
                               std::function<void(std::optional<InstalledApp>)> done) {
  auto* chooser = new AppChooser{std::move(apps), std::move(done), shell_window(parent), nullptr};

  GtkWidget* dialog = gtk_dialog_new_with_buttons(localized_("Choose an Application").c_str(),
                                                  chooser->parent ? chooser->parent->gtk() : nullptr,
                                                  GTK_DIALOG_MODAL, localized_("Cancel").c_str(),
                                                  GTK_RESPONSE_CANCEL, localized_("Block").c_str(),
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  make_modal(GTK_WINDOW(dialog), chooser->parent);
  // Without a parent, the dialog is tied to the GtkApplication so the application counts it among
  // its windows.
  if (!chooser->parent) gtk_window_set_application(GTK_WINDOW(dialog), app_);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Block stays disabled until a row is selected; the row-selected handler follows the selection,
  // so clearing it disables Block again.
  gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 420, 480);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(scroller, TRUE);
  chooser->list = GTK_LIST_BOX(gtk_list_box_new());
  gtk_list_box_set_selection_mode(chooser->list, GTK_SELECTION_SINGLE);
  for (const auto& app : chooser->apps) gtk_list_box_insert(chooser->list, app_row(app), -1);
  gtk_container_add(GTK_CONTAINER(scroller), GTK_WIDGET(chooser->list));
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), scroller, TRUE, TRUE, 0);

  g_signal_connect(chooser->list, "row-selected", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer d) {
                     gtk_dialog_set_response_sensitive(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT, row != nullptr);
                   }),
                   dialog);
  // Activating a row, by double-click or Enter, answers as if Block had been pressed.
  g_signal_connect(chooser->list, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow*, gpointer d) {
                     gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
                   }),
                   dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     // The handler takes ownership of the chooser state, so the state is freed on
                     // every response, Cancel and closing the window included.
                     std::unique_ptr<AppChooser> state(static_cast<AppChooser*>(data));
                     std::optional<InstalledApp> chosen;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (GtkListBoxRow* row = gtk_list_box_get_selected_row(state->list)) {
                         const int index = gtk_list_box_row_get_index(row);
                         // Selecting row 2 picks apps[2]. An index outside `apps`, a missing
                         // selection or any response but Accept leaves nullopt.
                         if (index >= 0 && static_cast<std::size_t>(index) < state->apps.size())
                           chosen = state->apps[static_cast<std::size_t>(index)];
                       }
                     }
                     if (state->parent) state->parent->modal_closed();
                     auto finish = std::move(state->done);
                     // GTK owns a toplevel until it is destroyed: the answer
                     // hands it back before the caller hears it.
                     gtk_widget_destroy(GTK_WIDGET(d));
                     finish(std::move(chosen));
                   }),
                   chooser);

  if (chooser->parent) chooser->parent->modal_opened();
  gtk_widget_show_all(dialog);
}

void GtkComputerUi::choose_folder(Window* parent, std::function<void(std::optional<std::string>)> done) {
  GtkShellWindow* shell = shell_window(parent);
  // GtkFileChooserNative is not a widget and may be shown by a portal. Its creation reference is
  // held in `owned` until the response handler takes it over.
  GObjectPtr<GtkFileChooserNative> owned(gtk_file_chooser_native_new(
      localized_("Choose a Folder").c_str(), shell ? shell->gtk() : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
      localized_("Block").c_str(), localized_("Cancel").c_str()));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(owned.get()), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(owned.get()), FALSE);
  // Local only, because gtk_file_chooser_get_filename gives no path for remote locations.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(owned.get()), TRUE);

  struct Pending {
    std::function<void(std::optional<std::string>)> done;
    GtkShellWindow* parent;
  };
  auto* pending = new Pending{std::move(done), shell};
  // From here the response owns the chooser.
  GtkFileChooserNative* native = owned.release();
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     std::optional<std::string> chosen;
                     {
                       // The reference the chooser was made with, gone before
                       // the caller hears the answer.
                       GObjectPtr<GtkNativeDialog> owner(dialog);
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GCharPtr path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
                         // A cancelled or closed chooser, or one answer without a path, leaves
                         // nullopt.
                         if (path) chosen = std::string(path.get());
                       }
                     }
                     if (p->parent) p->parent->modal_closed();
                     auto finish = std::move(p->done);
                     finish(std::move(chosen));
                   }),
                   pending);
  if (shell) shell->modal_opened();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkComputerUi::show_privacy(PrivacyPane pane, const PrivacyState& state) {
  // The window and its frame are made only the first time. Both hide-on-delete and OK only hide
  // it, so later calls reuse the same window and grid.
  if (!privacy_) {
    privacy_.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_application(GTK_WINDOW(privacy_.get()), app_);
    gtk_window_set_title(GTK_WINDOW(privacy_.get()), localized_("Privacy").c_str());
    gtk_window_set_resizable(GTK_WINDOW(privacy_.get()), FALSE);
    gtk_window_set_position(GTK_WINDOW(privacy_.get()), GTK_WIN_POS_CENTER);
    g_signal_connect(privacy_.get(), "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 18);
    privacy_grid_ = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(privacy_grid_), 8);
    gtk_grid_set_column_spacing(GTK_GRID(privacy_grid_), 24);
    gtk_box_pack_start(GTK_BOX(box), privacy_grid_, TRUE, TRUE, 0);
    GtkWidget* ok = gtk_button_new_with_label(localized_("OK").c_str());
    gtk_widget_set_halign(ok, GTK_ALIGN_END);
    g_signal_connect_swapped(ok, "clicked", G_CALLBACK(gtk_widget_hide), privacy_.get());
    gtk_box_pack_start(GTK_BOX(box), ok, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(privacy_.get()), box);
  }

  // Rebuilt on every showing, so it always says what holds now.
  GListPtr children(gtk_container_get_children(GTK_CONTAINER(privacy_grid_)));
  // Destroying each switch also frees its Change through the destroy notify given at connection.
  for (GList* c = children.get(); c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));

  const struct {
    PrivacyPane pane;
    const char* name;
    bool allowed;
  } rows[] = {
      {PrivacyPane::accessibility, "Accessibility", state.accessibility},
      {PrivacyPane::screen_recording, "Screen Recording", state.screen_recording},
      {PrivacyPane::full_disk_access, "Full Disk Access", state.full_disk_access},
  };
  // `row` runs on across both tables, so the consent rows sit under the three system rows.
  int row = 0;
  // The answers the person gave the app itself, read as the page reads them.
  const struct {
    PrivacyPane pane;
    const char* name;
    const std::string& answer;
  } consents[] = {
      {PrivacyPane::calendars, "Calendars", state.events},
      {PrivacyPane::reminders, "Reminders", state.reminders},
      {PrivacyPane::location_services, "Location Services", state.location},
      {PrivacyPane::microphone, "Microphone", state.microphone},
      {PrivacyPane::speech_recognition, "Speech Recognition", state.speech},
  };
  auto answer_text = [](const std::string& answer) {
    // Any answer other than "allowed" or "denied" reads as Not asked.
    return answer == "allowed" ? "Allowed" : answer == "denied" ? "Not allowed" : "Not asked";
  };
  for (const auto& r : rows) {
    GtkWidget* name = gtk_label_new(nullptr);
    GCharPtr escaped(g_markup_escape_text(localized_(r.name).c_str(), -1));
    // The pane asked for is shown in bold. The localized name is escaped first, so markup
    // characters in a translation show as text.
    const std::string markup = r.pane == pane ? "<b>" + std::string(escaped.get()) + "</b>" : escaped.get();
    gtk_label_set_markup(GTK_LABEL(name), markup.c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget* value = gtk_label_new(localized_(r.allowed ? "Allowed" : "Not allowed").c_str());
    gtk_label_set_xalign(GTK_LABEL(value), 1);
    gtk_grid_attach(GTK_GRID(privacy_grid_), name, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(privacy_grid_), value, 1, row, 1, 1);
    ++row;
  }
  for (const auto& c : consents) {
    GtkWidget* name = gtk_label_new(nullptr);
    GCharPtr escaped(g_markup_escape_text(localized_(c.name).c_str(), -1));
    const std::string markup = c.pane == pane ? "<b>" + std::string(escaped.get()) + "</b>" : escaped.get();
    gtk_label_set_markup(GTK_LABEL(name), markup.c_str());
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget* value = gtk_label_new(localized_(answer_text(c.answer)).c_str());
    gtk_label_set_xalign(GTK_LABEL(value), 1);
    gtk_grid_attach(GTK_GRID(privacy_grid_), name, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(privacy_grid_), value, 1, row, 1, 1);
    // Switches are added only if a changer is set when the window is shown. A changer set later
    // shows up on the next call, since the grid is rebuilt each time.
    if (consent_changed_) {
      // The person changes their answer here, as in the system's own privacy
      // settings elsewhere.
      GtkWidget* toggle = gtk_switch_new();
      // The switch starts on only for "allowed", so denied and unasked answers both start off.
      gtk_switch_set_active(GTK_SWITCH(toggle), c.answer == "allowed");
      struct Change {
        GtkComputerUi* self;
        PrivacyPane pane;
        GtkWidget* label;
      };
      g_signal_connect_data(
          toggle, "notify::active", G_CALLBACK(+[](GtkSwitch* sw, GParamSpec*, gpointer data) {
            auto* change = static_cast<Change*>(data);
            const bool allowed = gtk_switch_get_active(sw);
            // When refused, the switch is flipped back with this handler blocked, matched by its
            // data pointer. The revert is therefore not taken as a new change, and the label and
            // changer keep the old answer.
            if (change->self->refused_ && change->self->refused_()) {
              // Back as it was, without coming here again for that.
              g_signal_handlers_block_matched(sw, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
              gtk_switch_set_active(sw, !allowed);
              g_signal_handlers_unblock_matched(sw, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
              return;
            }
            gtk_label_set_text(GTK_LABEL(change->label),
                               change->self->localized_(allowed ? "Allowed" : "Not allowed").c_str());
            // Checked again because an empty changer may have been set after the grid was built.
            if (change->self->consent_changed_) change->self->consent_changed_(change->pane, allowed);
          }),
          new Change{this, c.pane, value}, +[](gpointer data, GClosure*) { delete static_cast<Change*>(data); },
          G_CONNECT_DEFAULT);
      gtk_grid_attach(GTK_GRID(privacy_grid_), toggle, 2, row, 1, 1);
    }
    ++row;
  }
  gtk_widget_show_all(privacy_.get());
  // Presenting brings an already visible window to the front as well as showing a hidden one.
  gtk_window_present(GTK_WINDOW(privacy_.get()));
}

}  // namespace vesk::linux_ui
