/*
 * Builds JavaScript that dispatches DOM events on a page's window and evaluates it in web views.
 * Names and words go between single quotes exactly as given, and JSON details go in as compact
 * JSON text.
 */
#include "bridge/page_events.h"

namespace vesk::bridge {

std::string plain_event_script(std::string_view name) {
  return "window.dispatchEvent(new Event('" + std::string(name) + "'))";
}

// For example, name "x" with detail {"a":1} yields window.dispatchEvent(new CustomEvent('x',
// {detail:{"a":1}})).
std::optional<std::string> json_event_script(std::string_view name, const Json& detail) {
  auto json = compact_json(detail);
  if (!json) return std::nullopt;
  return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "', {detail:" + *json + "}))";
}

std::string word_event_script(std::string_view name, std::string_view word) {
  return "window.dispatchEvent(new CustomEvent('" + std::string(name) + "', {detail:'" + std::string(word) + "'}))";
}

// The script is built once and then evaluated in each remaining view. With `except` null, no
// present view is skipped.
void broadcast(const WebViews& views, std::string_view name, const platform::WebView* except) {
  const auto script = plain_event_script(name);
  for (auto* view : {views.workspace, views.settings, views.quick}) {
    if (view && view != except) view->evaluate(script);
  }
}

void send_json_event(platform::WebView* view, std::string_view name, const Json& detail) {
  if (!view) return;
  if (auto script = json_event_script(name, detail)) view->evaluate(*script);
}

}  // namespace vesk::bridge
