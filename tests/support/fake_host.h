#pragma once
// The shell as an installed subsystem sees it, in memory: a manual loop, a
// router, an in-memory settings store and up to three fake web views.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_loop.h"
#include "bridge/host.h"
#include "support/fake_web_view.h"

namespace vesk::testing {

class FakeHost : public bridge::Host {
 public:
  EventLoop& loop() override { return loop_; }
  bridge::Router& router() override { return router_; }
  bridge::Settings& settings() override { return settings_; }
  const std::optional<std::string>& profile() const override { return profile_; }
  std::string localized(std::string_view key) const override { return "L:" + std::string(key); }
  bridge::WebViews web_views() const override { return views; }
  platform::Window* window_of(const platform::WebView*) const override { return nullptr; }
  void add_observer(bridge::ShellObserver& observer) override { observers.push_back(&observer); }
  void remove_observer(bridge::ShellObserver& observer) override { std::erase(observers, &observer); }

  // Posts `body` to `handler` as the main frame of the built-in app in
  // `from`, and returns what the handler answered once the loop ran.
  struct Answer {
    int calls = 0;
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  std::shared_ptr<Answer> post(const std::string& handler, Json body, platform::WebView* from) {
    auto answer = std::make_shared<Answer>();
    router_.receive_with_reply(bridge::ScriptMessage{handler, std::move(body), from, {true, "vesk", "app"}},
                               bridge::Reply([answer](std::optional<Json> v, std::optional<std::string> e) {
                                 ++answer->calls;
                                 answer->value = std::move(v);
                                 answer->error = std::move(e);
                               }));
    return answer;
  }

  ManualLoop loop_;
  bridge::Router router_;
  bridge::Settings settings_;
  std::optional<std::string> profile_;
  FakeWebView workspace, settings_view{"vesk://app/#/settings"};
  bridge::WebViews views{&workspace, &settings_view, nullptr};
  std::vector<bridge::ShellObserver*> observers;
};

}  // namespace vesk::testing
