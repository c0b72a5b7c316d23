#pragma once
// Which navigations a web view may perform: only the built-in app stays
// inside; https and mailto links go to the person's default applications.
#include <string>
#include <string_view>

namespace vesk::app {

enum class NavigationDecision { Allow, Cancel, CancelAndOpenExternally };

NavigationDecision decide_navigation(std::string_view url, bool is_link_activation);

// A page asking for a new window: true when the address should open in the
// default browser (https only). A web view is never created.
bool open_new_window_externally(std::string_view url);

}  // namespace vesk::app
