/*
 * Checks the exact JavaScript that the page-event helpers build, for plain, JSON and single-word
 * details, and that broadcast runs a script in every present view except the sender.
 */
#include "bridge/page_events.h"

#include <gtest/gtest.h>

#include "support/fake_web_view.h"

namespace vesk::bridge {
namespace {

using testing::FakeWebView;

TEST(PageEvents, ScriptFormsAreExact) {
  EXPECT_EQ(plain_event_script("vesk-update-changed"), "window.dispatchEvent(new Event('vesk-update-changed'))");
  EXPECT_EQ(*json_event_script("vesk-speech", Json{{"finished", true}, {"id", "a"}}),
            "window.dispatchEvent(new CustomEvent('vesk-speech', {detail:{\"finished\":true,\"id\":\"a\"}}))");
  EXPECT_EQ(word_event_script("vesk-quick-dictate", "toggle"),
            "window.dispatchEvent(new CustomEvent('vesk-quick-dictate', {detail:'toggle'}))");
}

TEST(PageEvents, DraftWithQuotesAndBreaksTravelsAsJsonString) {
  // Quotes, backslashes and newlines are carried by JSON string escaping; the '</script>' text
  // passes through unchanged.
  auto script = json_event_script("vesk-draft", Json("say \"hi\"\\\n</script>"));
  EXPECT_EQ(*script,
            "window.dispatchEvent(new CustomEvent('vesk-draft', {detail:\"say \\\"hi\\\"\\\\\\n</script>\"}))");
  // For a value that cannot be serialized, json_event_script returns an empty result instead of a
  // script.
  EXPECT_FALSE(json_event_script("vesk-draft", Json(std::string("\xFF"))));
}

TEST(PageEvents, BroadcastSkipsSenderAndAbsentViews) {
  FakeWebView workspace, settings;
  WebViews views{&workspace, &settings, nullptr};
  // The null third view is skipped, and the sender is excluded.
  broadcast(views, "vesk-credentials-changed", &settings);
  EXPECT_EQ(workspace.scripts.size(), 1u);
  EXPECT_TRUE(settings.scripts.empty());
  // Without a sender, every present view gets the script.
  broadcast(views, "vesk-update-changed");
  EXPECT_EQ(workspace.scripts.size(), 2u);
  EXPECT_EQ(settings.scripts.size(), 1u);
}

}  // namespace
}  // namespace vesk::bridge
