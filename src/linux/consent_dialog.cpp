/*
 * Asks the person one consent question in a GTK message dialog. Each kind maps to a fixed question
 * and detail, both passed through the localizer, and the answer reaches `done` when the dialog
 * closes. A per-dialog Answer, freed with the signal handler, carries the callback and the refusal
 * check as they were at the time of asking.
 */
#include "linux/consent_dialog.h"

#include <memory>

namespace vesk::linux_ui {

namespace {

struct Texts {
  const char* question;
  const char* detail;
};

// Plain English keys; the caller's `localized` turns each into the text shown.
Texts texts_for(platform::ConsentKind kind) {
  switch (kind) {
    case platform::ConsentKind::events:
      return {"Allow Vesk to read your calendar events?",
              "The assistant can then answer questions about your calendar. Vesk only reads; it never changes "
              "an event."};
    case platform::ConsentKind::reminders:
      return {"Allow Vesk to read your tasks?",
              "The assistant can then answer questions about your open tasks. Vesk only reads; it never changes "
              "a task."};
    case platform::ConsentKind::location:
      return {"Allow Vesk to use your approximate location?",
              "The assistant can then tell where this computer is, to the nearest town."};
    case platform::ConsentKind::microphone:
      return {"Allow Vesk to use your microphone?",
              "You can then dictate to the assistant. Vesk listens only while you dictate."};
    case platform::ConsentKind::speech:
      return {"Allow Vesk to recognize your speech?",
              "What you dictate is turned into text on this computer; no audio leaves it."};
  }
  // Reached only for a kind value outside the listed cases; the dialog then shows empty text.
  return {"", ""};
}

}  // namespace

GtkConsentPrompt::GtkConsentPrompt(GtkApplication* app, std::function<std::string(std::string_view)> localized)
    : app_(app), localized_(std::move(localized)) {}

void GtkConsentPrompt::ask(platform::ConsentKind kind, std::function<void(bool allowed)> done) {
  const Texts texts = texts_for(kind);
  GtkWindow* parent = app_ ? gtk_application_get_active_window(app_) : nullptr;
  // Not destroyed with its parent: a question that vanished unanswered would
  // leave its request without an answer.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags{}, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                             localized_(texts.question).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", localized_(texts.detail).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), localized_("Don't Allow").c_str(), GTK_RESPONSE_REJECT,
                         localized_("Allow").c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  // The default response is Don't Allow, so activating the default without a choice answers no.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vesk");
  if (app_) gtk_window_set_application(GTK_WINDOW(dialog), app_);

  // Every way out of the dialog answers once: a button, Escape, or the
  // window's close box (which counts as no).
  struct Answer {
    std::function<void(bool)> done;
    std::function<bool()> refused;
  };
  // refused_ is copied here, so a later refuse_allow_when does not change dialogs already open.
  auto* answer = new Answer{std::move(done), refused_};
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        // An Allow held back by the check leaves the dialog open and `done` uncalled; Don't Allow
        // and closing are never held back.
        if (response == GTK_RESPONSE_ACCEPT && a->refused && a->refused()) return;
        // The callback is taken out and cleared before the dialog goes, so the Answer has nothing
        // left to call twice and `done` runs after the dialog is destroyed.
        auto fn = std::move(a->done);
        a->done = nullptr;
        gtk_widget_destroy(GTK_WIDGET(d));
        if (fn) fn(response == GTK_RESPONSE_ACCEPT);
      }),
      answer, +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace vesk::linux_ui
