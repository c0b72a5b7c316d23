/*
 * Decides whether a web view may load an address, must refuse it, or must hand it to the desktop's
 * default application.
 */
#include "app/navigation.h"

#include "base/url.h"

namespace vesk::app {

NavigationDecision decide_navigation(std::string_view text, bool is_link_activation) {
  if (text.empty()) return NavigationDecision::Cancel;
  auto url = parse_url(text);
  if (!url) return NavigationDecision::Cancel;
  if (url->scheme == "vesk" && url->host == "app") return NavigationDecision::Allow;
  // Only link activations go out. An https or mailto navigation started any other way, such as by
  // script, is cancelled outright.
  if (is_link_activation && (url->scheme == "https" || url->scheme == "mailto")) {
    return NavigationDecision::CancelAndOpenExternally;
  }
  return NavigationDecision::Cancel;
}

bool open_new_window_externally(std::string_view text) {
  auto url = parse_url(text);
  // For new windows only https goes out; mailto and everything else are dropped.
  return url && url->scheme == "https";
}

}  // namespace vesk::app
