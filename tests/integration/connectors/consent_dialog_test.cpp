// The consent question as a real GTK dialog under the session's X server:
// "Allow" answers yes; "Don't Allow", Escape or the close box answer no.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

#include "linux/consent_dialog.h"
#include "linux/glib_ptr.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// The consent dialog on screen now, or nullptr.
GtkDialog* open_dialog() {
  GListPtr windows(gtk_window_list_toplevels());
  for (GList* w = windows.get(); w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) return GTK_DIALOG(w->data);
  }
  return nullptr;
}

std::string dialog_text(GtkDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

TEST(ConsentDialog, EachWayOutAnswersOnce) {
  GtkConsentPrompt prompt(nullptr, [](std::string_view s) { return std::string(s); });
  struct Case {
    platform::ConsentKind kind;
    const char* question;
    gint response;
    bool expected;
  } cases[] = {
      {platform::ConsentKind::events, "Allow Vesk to read your calendar events?", GTK_RESPONSE_ACCEPT, true},
      {platform::ConsentKind::reminders, "Allow Vesk to read your tasks?", GTK_RESPONSE_REJECT, false},
      {platform::ConsentKind::location, "Allow Vesk to use your approximate location?", GTK_RESPONSE_DELETE_EVENT,
       false},
  };
  for (const auto& c : cases) {
    int calls = 0;
    std::optional<bool> answer;
    prompt.ask(c.kind, [&](bool allowed) {
      ++calls;
      answer = allowed;
    });
    ASSERT_TRUE(turn_until([] { return open_dialog() != nullptr; }, 10));
    GtkDialog* dialog = open_dialog();
    EXPECT_EQ(dialog_text(dialog), c.question);
    EXPECT_EQ(calls, 0);
    gtk_dialog_response(dialog, c.response);
    ASSERT_TRUE(turn_until([&] { return answer.has_value() && open_dialog() == nullptr; }, 10));
    EXPECT_EQ(*answer, c.expected) << c.question;
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace vesk::linux_ui
