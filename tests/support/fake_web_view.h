/*
 * Stands in for a web view by recording scripts, loads and reloads, and by keeping each script's
 * result callback until the test calls complete().
 */
#pragma once
// A web view that records what the shell asks of it.
#include <functional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace vesk::testing {

class FakeWebView : public platform::WebView {
 public:
  // The default address is the app's root page.
  explicit FakeWebView(std::string uri = "vesk://app/") : uri_(std::move(uri)) {}

  std::string uri() const override { return uri_; }
  // Scripts run without a callback are only recorded and never become pending.
  void evaluate(const std::string& script) override { scripts.push_back(script); }
  void evaluate(const std::string& script, std::function<void(std::optional<Json>)> done) override {
    scripts.push_back(script);
    pending.push_back(std::move(done));
  }
  // Moves uri() and records the load, unlike set_uri(), which records nothing.
  void load(const std::string& uri) override {
    uri_ = uri;
    loads.push_back(uri);
  }
  void reload() override { ++reloads; }

  void set_uri(std::string uri) { uri_ = std::move(uri); }
  // Completes the oldest script that waits for a result.
  void complete(std::optional<Json> result) {
    // The queue is first in, first out. It must not be empty.
    auto done = std::move(pending.front());
    pending.erase(pending.begin());
    done(std::move(result));
  }

  std::vector<std::string> scripts;
  std::vector<std::string> loads;
  std::vector<std::function<void(std::optional<Json>)>> pending;
  int reloads = 0;

 private:
  std::string uri_;
};

}  // namespace vesk::testing
