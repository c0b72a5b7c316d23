/*
 * Builds the scripts that set the app's window globals at document start, and wraps a script so it
 * runs only on the app's own origin.
 */
#include "app/globals.h"

#include "base/json.h"

namespace vesk::app {

std::vector<std::string> global_scripts(const GlobalsInput& input) {
  std::vector<std::string> scripts;
  scripts.push_back("window.__VESK_DESKTOP__ = true;");
  // Each global is written as "window.<name> = <json>;". One whose value compact_json cannot write
  // is left out, so the list can be shorter. The desktop flag is always first.
  auto add = [&](const char* name, const Json& value) {
    if (auto json = compact_json(value)) scripts.push_back(std::string("window.") + name + " = " + *json + ";");
  };
  if (input.version) add("__VESK_VERSION__", *input.version);
  // An empty host name falls back to "Mac".
  add("__VESK_DEVICE__", Json{{"name", input.host_name.empty() ? std::string("Mac") : input.host_name}});
  add("__VESK_SYSTEM__", input.system);
  add("__VESK_LANGUAGES__", input.languages);
  return scripts;
}

std::string for_app_pages(std::string_view script) {
  // The test runs in the page on protocol (which includes the colon) and host, so any path, query
  // or fragment passes.
  return "if (location.protocol === 'vesk:' && location.host === 'app') {\n" + std::string(script) + "\n}";
}

}  // namespace vesk::app
