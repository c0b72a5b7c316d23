/*
 * Exercises Router's trust check and its dispatch of script messages. The trust cases require a
 * main frame, origin scheme vesk and host app in exact case, and a sender whose page is on that
 * same scheme and host. Reply handlers are chosen by message name, a name without its own handler
 * goes to veskCredentials, and malformed or untrusted messages get one fixed error with no handler
 * run. Plain messages have no reply and are dropped silently when rejected. Reply is also checked
 * to answer exactly once, even when every copy is destroyed unanswered.
 */
#include "bridge/router.h"

#include <gtest/gtest.h>

#include "support/fake_web_view.h"

namespace vesk::bridge {
namespace {

using testing::FakeWebView;

struct Answer {
  int calls = 0;
  std::optional<Json> value;
  std::optional<std::string> error;
  // The returned Reply writes into this Answer, so the Answer must outlive it.
  Reply reply() {
    return Reply([this](std::optional<Json> v, std::optional<std::string> e) {
      ++calls;
      value = std::move(v);
      error = std::move(e);
    });
  }
};

ScriptMessage message(std::string name, Json body, platform::WebView* sender,
                      FrameInfo frame = {true, "vesk", "app"}) {
  return ScriptMessage{std::move(name), std::move(body), sender, std::move(frame)};
}

TEST(Trust, EveryConditionMustHold) {
  FakeWebView good("vesk://app/#/quick");
  // Host comparison is case-sensitive: 'App' does not match 'app'.
  FakeWebView wrong_host_case("vesk://App/");
  FakeWebView https_page("https://app/");
  FakeWebView blank("");
  struct Case {
    const char* what;
    FrameInfo frame;
    platform::WebView* sender;
    bool trusted;
  } cases[] = {
      {"main frame of vesk://app", {true, "vesk", "app"}, &good, true},
      {"embedded frame", {false, "vesk", "app"}, &good, false},
      {"other origin protocol", {true, "https", "app"}, &good, false},
      {"origin host differs in case", {true, "vesk", "APP"}, &good, false},
      {"origin without host", {true, "vesk", std::nullopt}, &good, false},
      {"no sender", {true, "vesk", "app"}, nullptr, false},
      {"sender URL host differs in case", {true, "vesk", "app"}, &wrong_host_case, false},
      {"sender shows another scheme", {true, "vesk", "app"}, &https_page, false},
      {"sender has no URL", {true, "vesk", "app"}, &blank, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted(message("veskPresence", Json::object(), c.sender, c.frame)), c.trusted) << c.what;
  }
}

TEST(Router, MalformedOrUntrustedGetsTheFixedErrorAndNoHandlerRuns) {
  FakeWebView view;
  Router router;
  int handled = 0;
  router.set_reply_handler("veskComputer", [&](const Request&, platform::WebView*, Reply r) {
    ++handled;
    r.value(true);
  });
  // Rejected bodies are an array, a number, and objects holding a number, a nested object or a
  // boolean; every body accepted in these tests is an object of string values.
  const Json bodies[] = {Json::array({"a"}), Json(3), Json{{"operation", 1}}, Json{{"a", Json::object()}},
                         Json{{"b", true}}};
  for (const auto& body : bodies) {
    Answer a;
    router.receive_with_reply(message("veskComputer", body, &view), a.reply());
    EXPECT_EQ(a.calls, 1);
    // Every rejection gets this same fixed text.
    EXPECT_EQ(a.error, "Untrusted credential request") << body.dump();
  }
  Answer missing_body;
  // A message with no body at all is treated as malformed as well.
  router.receive_with_reply(ScriptMessage{"veskComputer", std::nullopt, &view, {true, "vesk", "app"}},
                            missing_body.reply());
  EXPECT_EQ(missing_body.error, "Untrusted credential request");
  Answer frame;
  router.receive_with_reply(message("veskComputer", Json::object(), &view, {false, "vesk", "app"}), frame.reply());
  EXPECT_EQ(frame.error, "Untrusted credential request");
  EXPECT_EQ(handled, 0);
}

TEST(Router, RoutesByNameWithSenderAndUnknownNamesGoToCredentials) {
  FakeWebView view;
  Router router;
  std::vector<std::string> seen;
  // Registers a recording handler under each known name; ':view' in the record shows that the
  // handler received the sender.
  for (auto name : kReplyHandlerNames) {
    router.set_reply_handler(name, [&seen, name](const Request& r, platform::WebView* from, Reply reply) {
      seen.push_back(std::string(name) + ":" + r.at("operation") + (from ? ":view" : ""));
      reply.value(true);
    });
  }
  Answer a, b, c;
  router.receive_with_reply(message("veskUpdate", Json{{"operation", "check"}}, &view), a.reply());
  router.receive_with_reply(message("veskCredentials", Json{{"operation", "read"}}, &view), b.reply());
  // A name with no handler of its own is routed to the veskCredentials handler.
  router.receive_with_reply(message("somethingElse", Json{{"operation", "read"}}, &view), c.reply());
  EXPECT_EQ(seen, (std::vector<std::string>{"veskUpdate:check:view", "veskCredentials:read:view",
                                            "veskCredentials:read:view"}));
  EXPECT_EQ(a.value, Json(true));
}

TEST(Router, EmptyMapIsWellFormed) {
  FakeWebView view;
  Router router;
  bool reached = false;
  router.set_reply_handler("veskShortcut", [&](const Request& r, platform::WebView*, Reply reply) {
    // An empty object passes validation and reaches the handler as an empty Request.
    reached = r.empty();
    reply.error("Invalid shortcut request");
  });
  Answer a;
  router.receive_with_reply(message("veskShortcut", Json::object(), &view), a.reply());
  EXPECT_TRUE(reached);
  EXPECT_EQ(a.error, "Invalid shortcut request");
}

TEST(Router, MissingHandlerSaysSoInsteadOfPretending) {
  FakeWebView view;
  Router router;
  Answer a;
  // A known name with no registered handler gets an error containing 'not available', never a
  // value.
  router.receive_with_reply(message("veskSpeech", Json{{"operation", "speak"}}, &view), a.reply());
  ASSERT_TRUE(a.error);
  EXPECT_NE(a.error->find("not available"), std::string::npos);
  EXPECT_FALSE(a.value);
}

TEST(Router, PlainMessagesDropSilentlyUnlessTrustedAndWellFormed) {
  FakeWebView view;
  Router router;
  int calls = 0;
  router.set_plain_handler("veskWindow", [&](const Request&, platform::WebView*) { ++calls; });
  // A non-string value, an embedded frame and an unregistered name are each dropped without a
  // call.
  router.receive(message("veskWindow", Json{{"name", 5}}, &view));
  router.receive(message("veskWindow", Json{{"name", "x"}}, &view, {false, "vesk", "app"}));
  router.receive(message("veskNothing", Json{{"name", "x"}}, &view));
  EXPECT_EQ(calls, 0);
  router.receive(message("veskWindow", Json{{"name", "x"}}, &view));
  EXPECT_EQ(calls, 1);
}

TEST(Reply, AnswersExactlyOnceEvenWhenDropped) {
  int calls = 0;
  std::optional<Json> value = Json("unset");
  std::optional<std::string> error = "unset";
  {
    Reply r([&](std::optional<Json> v, std::optional<std::string> e) {
      ++calls;
      value = std::move(v);
      error = std::move(e);
    });
    // Copies share one answer: destroying both unanswered delivers a single answer.
    Reply copy = r;
  }
  EXPECT_EQ(calls, 1);
  // No text of its own: the empty answer, as for a request whose answerer
  // is gone.
  EXPECT_EQ(value, std::nullopt);
  EXPECT_EQ(error, std::nullopt);
  calls = 0;
  {
    Reply r([&](std::optional<Json>, std::optional<std::string>) { ++calls; });
    r.value(true);
    // Only the first answer goes through; the later error is ignored.
    r.error("late");
  }
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace vesk::bridge
