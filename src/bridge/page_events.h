#pragma once
// DOM events the shell dispatches into its web views.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/web_view.h"

namespace vesk::bridge {

std::string plain_event_script(std::string_view name);
// nullopt when the detail cannot be written as JSON; nothing is sent then.
std::optional<std::string> json_event_script(std::string_view name, const Json& detail);
std::string word_event_script(std::string_view name, std::string_view word);

// The three web views, any of which may not exist (yet).
struct WebViews {
  platform::WebView* workspace = nullptr;
  platform::WebView* settings = nullptr;
  platform::WebView* quick = nullptr;
};

// A plain event to workspace, settings and quick chat, in that order,
// skipping absent views and `except`.
void broadcast(const WebViews& views, std::string_view name, const platform::WebView* except = nullptr);

// Sends a JSON-detail event to one view; does nothing without a view or when
// the detail cannot be written.
void send_json_event(platform::WebView* view, std::string_view name, const Json& detail);

}  // namespace vesk::bridge
