/*
 * Tests navigation decisions and the global scripts that are put into the page.
 */
#include "app/globals.h"
#include "app/navigation.h"

#include <gtest/gtest.h>

namespace vesk::app {
namespace {

TEST(Navigation, OnlyTheAppStaysInsideAndOnlyLinksLeave) {
  using D = NavigationDecision;
  struct Case {
    const char* url;
    bool link;
    D decision;
  } cases[] = {
      {"vesk://app/#/settings", false, D::Allow},
      {"vesk://app/x.html", true, D::Allow},
      {"vesk://App/", false, D::Cancel},
      {"https://example.com/", true, D::CancelAndOpenExternally},
      {"mailto:someone@example.com", true, D::CancelAndOpenExternally},
      {"http://example.com/", true, D::Cancel},
      {"https://example.com/", false, D::Cancel},  // redirects, form posts, scripts
      {"HTTPS://example.com/", true, D::Cancel},
      {"file:///etc/passwd", true, D::Cancel},
      {"", true, D::Cancel},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, c.link), c.decision) << c.url;
  // New windows open outside only for https; mailto and http are refused here.
  EXPECT_TRUE(open_new_window_externally("https://example.com/"));
  EXPECT_FALSE(open_new_window_externally("mailto:a@b.c"));
  EXPECT_FALSE(open_new_window_externally("http://example.com/"));
}

// An empty host name gives the device name "Mac". A missing version drops that script, so the
// later scripts move up one index.
TEST(Globals, FiveScriptsInOrderWithFallbacks) {
  GlobalsInput in{"1.2.3", "", "Linux 6.1.0", {"zh-CN", "en-US"}};
  auto scripts = global_scripts(in);
  ASSERT_EQ(scripts.size(), 5u);
  EXPECT_EQ(scripts[0], "window.__VESK_DESKTOP__ = true;");
  EXPECT_EQ(scripts[1], "window.__VESK_VERSION__ = \"1.2.3\";");
  EXPECT_EQ(scripts[2], "window.__VESK_DEVICE__ = {\"name\":\"Mac\"};");
  EXPECT_EQ(scripts[3], "window.__VESK_SYSTEM__ = \"Linux 6.1.0\";");
  EXPECT_EQ(scripts[4], "window.__VESK_LANGUAGES__ = [\"zh-CN\",\"en-US\"];");

  GlobalsInput no_version{std::nullopt, "Anna's \"laptop\"", "Linux 6.1.0", {}};
  scripts = global_scripts(no_version);
  ASSERT_EQ(scripts.size(), 4u);
  // Quotes in the host name are JSON-escaped inside the script.
  EXPECT_EQ(scripts[1], "window.__VESK_DEVICE__ = {\"name\":\"Anna's \\\"laptop\\\"\"};");
  EXPECT_EQ(scripts[3], "window.__VESK_LANGUAGES__ = [];");
}

}  // namespace
}  // namespace vesk::app
