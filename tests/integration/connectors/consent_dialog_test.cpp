// The consent question as a real GTK dialog under the session's X server:
// "Allow" answers yes; "Don't Allow", Escape or the close box answer no.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <utility>
#include <vector>

#include "bridge/consent_queue.h"
#include "bridge/consent_store.h"
#include "linux/consent_dialog.h"
#include "linux/glib_loop.h"
#include "linux/glib_ptr.h"
#include "support/turn_until.h"

namespace vesk::linux_ui {
namespace {

using testing::turn_until;

// The consent dialogs on screen now.
std::vector<GtkDialog*> open_dialogs() {
  std::vector<GtkDialog*> open;
  GListPtr windows(gtk_window_list_toplevels());
  for (GList* w = windows.get(); w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      open.push_back(GTK_DIALOG(w->data));
  }
  return open;
}

// The consent dialog on screen now, or nullptr.
GtkDialog* open_dialog() {
  auto open = open_dialogs();
  return open.empty() ? nullptr : open.front();
}

// The one GtkApplication of this process, so that dialogs have a parent
// window as they do in the app.
GtkApplication* test_app() {
  static GtkApplication* app = [] {
    auto* a = gtk_application_new("app.vesk.desktop.consenttests", G_APPLICATION_NON_UNIQUE);
    g_application_register(G_APPLICATION(a), nullptr, nullptr);
    return a;
  }();
  return app;
}

void settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {}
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

// Two questions put straight to the dialog: the second one's parent is the
// app's newest window, the first dialog. Answering the first must not take
// the second away unanswered.
TEST(ConsentDialog, ADialogOutlivesTheWindowItWasOpenedOver) {
  GtkConsentPrompt prompt(test_app(), [](std::string_view s) { return std::string(s); });
  std::vector<std::pair<platform::ConsentKind, bool>> answers;
  prompt.ask(platform::ConsentKind::events, [&](bool a) { answers.emplace_back(platform::ConsentKind::events, a); });
  ASSERT_TRUE(turn_until([] { return open_dialogs().size() == 1; }, 10));
  GtkDialog* first = open_dialog();
  prompt.ask(platform::ConsentKind::reminders,
             [&](bool a) { answers.emplace_back(platform::ConsentKind::reminders, a); });
  ASSERT_TRUE(turn_until([] { return open_dialogs().size() == 2; }, 10));
  gtk_dialog_response(first, GTK_RESPONSE_REJECT);
  ASSERT_TRUE(turn_until([&] { return !answers.empty(); }, 10));
  settle();
  ASSERT_EQ(open_dialogs().size(), 1u) << "the second question vanished with the first";
  EXPECT_EQ(dialog_text(open_dialog()), "Allow Vesk to read your tasks?");
  gtk_dialog_response(open_dialog(), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(turn_until([&] { return answers.size() == 2; }, 10));
  using Answers = std::vector<std::pair<platform::ConsentKind, bool>>;
  EXPECT_EQ(answers, (Answers{{platform::ConsentKind::events, false}, {platform::ConsentKind::reminders, true}}));
  settle();
  EXPECT_TRUE(open_dialogs().empty());
}

// The app's way of asking: the queue in front of the real dialog. Calendar,
// tasks and the microphone asked at once come up one after the other, in
// the order asked; a repeated question takes the answer already given; and
// what each request hears is what the store keeps.
TEST(ConsentDialog, QuestionsAskedTogetherComeUpOneAtATimeInOrder) {
  GlibLoop loop;
  bridge::ConsentStore store;
  GtkConsentPrompt dialog(test_app(), [](std::string_view s) { return std::string(s); });
  bridge::ConsentQueue queue(loop, store, dialog);
  struct Ask {
    platform::ConsentKind kind;
    const char* question;  // nullptr: answered by an earlier question
    gint response;
  };
  const Ask asks[] = {
      {platform::ConsentKind::events, "Allow Vesk to read your calendar events?", GTK_RESPONSE_REJECT},
      {platform::ConsentKind::reminders, "Allow Vesk to read your tasks?", GTK_RESPONSE_ACCEPT},
      {platform::ConsentKind::events, nullptr, 0},
      {platform::ConsentKind::microphone, "Allow Vesk to use your microphone?", GTK_RESPONSE_DELETE_EVENT},
  };
  std::vector<std::optional<bool>> heard(std::size(asks));
  for (std::size_t i = 0; i < std::size(asks); ++i) {
    queue.ask(asks[i].kind, [&, i](bool allowed) {
      heard[i] = allowed;
      store.set(bridge::consent_name(asks[i].kind), allowed);
    });
  }
  for (const auto& ask : asks) {
    if (!ask.question) continue;
    ASSERT_TRUE(turn_until([] { return open_dialog() != nullptr; }, 10)) << ask.question;
    settle();
    auto open = open_dialogs();
    ASSERT_EQ(open.size(), 1u) << "more than one question on screen at " << ask.question;
    EXPECT_EQ(dialog_text(open.front()), ask.question);
    gtk_dialog_response(open.front(), ask.response);
    ASSERT_TRUE(turn_until([] { return open_dialog() == nullptr || open_dialogs().size() == 1; }, 10));
    settle();
  }
  ASSERT_TRUE(turn_until([&] { return queue.pending() == 0 && heard.back().has_value(); }, 10));
  EXPECT_EQ(heard, (std::vector<std::optional<bool>>{false, true, false, false}));
  EXPECT_EQ(store.state("events"), "denied");
  EXPECT_EQ(store.state("reminders"), "allowed");
  EXPECT_EQ(store.state("microphone"), "denied");
  EXPECT_TRUE(open_dialogs().empty());
}

}  // namespace
}  // namespace vesk::linux_ui
