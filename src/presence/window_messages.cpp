// The "veskWindow" messages: which page may ask for what, in the order the
// names are tested.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <regex>

#include "base/text.h"
#include "base/url.h"
#include "bridge/page_events.h"
#include "presence/presence.h"

namespace vesk::presence {

namespace {

// quick_height clamps to these limits: a request for 1000 gets 720 and one for 50 gets 204.
constexpr double kQuickMinHeight = 204;
constexpr double kQuickMaxHeight = 720;
constexpr std::size_t kMaxDraftUnits = 16000;

// Lowers the text byte by byte, so host names and suffixes compare without regard to case.
std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

// "300" gives 300, "-5" gives 204, "1e999" reads as infinity and gives 720, and "nan" gives 204.
// "+-5", " 5", "5px" and an empty string give nothing, and the caller then leaves the size alone.
std::optional<double> quick_height(std::string_view value) {
  // The plain number form: one optional sign, then the number; no blanks.
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-' || std::isspace(static_cast<unsigned char>(s.front())))
    return std::nullopt;
  double parsed = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, parsed, std::chars_format::general);
  // Trailing text is checked before the range error, so "1e999x" is rejected rather than clamped.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small reads as zero, too large as infinity.
    const auto e = s.find_first_of("eE");
    // Only an exponent that begins with '-' counts as too small: "1e-400" becomes 0, which clamps
    // to 204.
    const bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    parsed = tiny ? 0 : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // The sign is applied after parsing, so "-1e999" becomes negative infinity and clamps to 204.
  if (negative) parsed = -parsed;
  if (std::isnan(parsed)) return kQuickMinHeight;
  return std::clamp(parsed, kQuickMinHeight, kQuickMaxHeight);
}

// Any page that sends a non-empty request may drag or zoom its window. Only the quick panel's own
// view reaches the quick names, and everything else goes to general_message, where each name
// checks its sender.
void Presence::window_message(const bridge::Request& request, platform::WebView* from) {
  const auto views = host_.web_views();
  const auto name = bridge::field(request, "name").value_or("");
  if (from && !request.empty()) {
    if (name == "window-drag") {
      from->drag_window();
      return;
    }
    if (name == "window-zoom") {
      title_bar_double_click(from);
      return;
    }
  }
  if (from && from == views.quick) {
    // An empty request from the quick panel stops here, while one from another view still reaches
    // general_message.
    if (request.empty()) return;
    if (quick_message(name, request)) return;
  }
  general_message(name, request, from);
}

// Returns true when the name was handled entirely here. False lets general_message see it, which
// is how "settings" both hides the panel and opens settings.
bool Presence::quick_message(const std::string& name, const bridge::Request& request) {
  if (name == "quick-size") {
    auto value = bridge::field(request, "value");
    if (!value) return true;
    if (auto height = quick_height(*value); height && quick_) quick_->resize(*height);
    return true;
  }
  if (name == "quick-close") {
    if (quick_) quick_->hide();
    return true;
  }
  if (name == "quick-ready") {
    if (quick_) quick_->page_ready();
    return true;
  }
  if (name == "quick-sent") {
    if (auto* workspace = host_.web_views().workspace)
      workspace->evaluate(bridge::plain_event_script("vesk-conversations-changed"));
    return true;
  }
  if (name == "workspace") {
    if (quick_) quick_->hide();
    shell_.show_workspace();
    return true;
  }
  // "settings" goes on to the general handling once the panel is hidden.
  if (name == "settings" && quick_) quick_->hide();
  return false;
}

// from may be null, in which case from_workspace and from_settings are both false and only names
// that accept any sender act.
void Presence::general_message(const std::string& name, const bridge::Request& request, platform::WebView* from) {
  const auto views = host_.web_views();
  const bool from_workspace = from && from == views.workspace;
  const bool from_settings = from && from == views.settings;
  const auto value = bridge::field(request, "value");

  if (name == "report") {
    if (!from_settings) return;
    shell_.show_workspace();
    if (auto* workspace = host_.web_views().workspace)
      workspace->evaluate(bridge::plain_event_script("vesk-report-problem"));
  } else if (name == "draft") {
    if (!from_settings || !value || value->empty()) return;
    auto units = utf16_length(*value);
    // A draft is dropped when utf16_length gives no count or more than kMaxDraftUnits units.
    if (!units || *units > kMaxDraftUnits) return;
    shell_.show_workspace();
    bridge::send_json_event(host_.web_views().workspace, "vesk-draft", Json(*value));
  } else if (name == "open-lark") {
    open_document(value);
  } else if (name == "settings") {
    // A section is 1 to 40 lowercase letters or hyphens, such as "general"; any other value still
    // opens settings, with no section chosen.
    static const std::regex kSection("^[a-z-]{1,40}$");
    std::optional<std::string> section;
    if (value && std::regex_match(*value, kSection)) section = value;
    shell_.show_settings(section);
  } else if (name == "appearance") {
    apply_appearance(value, from);
  } else if (name == "language") {
    if (from_settings) set_language(value);
  } else if (name == "companion") {
    if (!from_workspace) return;
    companion_name_ = value.value_or("");
    const auto state = bridge::field(request, "state");
    // Any state other than "thinking" or "speaking", including none, clears the status text.
    companion_state_ = state == "thinking"   ? host_.localized("Thinking")
                       : state == "speaking" ? host_.localized("Speaking")
                                             : std::string();
    if (companion_view_) companion_view_->show_companion(companion_name_, companion_state_);
  } else if (name == "badge") {
    if (from_workspace) set_badge(value.value_or(""));
  } else if (name == "provider-changed") {
    // The model provider lives in the pages' own storage, whose change
    // events do not reach the other views: the page that saved it says so
    // here and the others read it again.
    if (from && (from == views.workspace || from_settings || from == views.quick))
      bridge::broadcast(views, "vesk-provider-changed", from);
  }
}

void Presence::title_bar_double_click(platform::WebView* view) {
  auto* window = host_.window_of(view);
  if (!window) return;
  // A stored choice wins; without one, the desktop's own double-click action decides.
  const auto action =
      host_.settings().get_string(bridge::keys::kDoubleClickAction).value_or(ports_.desktop.double_click_action());
  // "None" does nothing, and any other value, known or not, zooms the window if it can be resized.
  if (action == "Minimize") {
    window->minimize();
  } else if (action != "None" && window->resizable()) {
    window->zoom();
  }
}

void Presence::open_document(const std::optional<std::string>& value) {
  if (!value) return;
  auto url = parse_url(*value);
  if (!url || url->scheme != "https" || !url->host) return;
  // Host names compare without regard to case; only subdomains qualify, as
  // every suffix begins with a dot.
  const auto host = lower(*url->host);
  // For example, the host "Docs.Example.org" matches the suffix ".example.org", while
  // "example.org" itself does not.
  const bool known = std::ranges::any_of(options_.document_domains, [&](const std::string& suffix) {
    return suffix.starts_with('.') && host.ends_with(lower(suffix));
  });
  // The value is opened exactly as received, not rebuilt from the parsed url.
  if (known) ports_.desktop.open_uri(*value);
}

void Presence::set_language(const std::optional<std::string>& value) {
  // "zh-CN" is stored as "zh-Hans"; any value other than the three words returns before any view
  // reloads.
  if (value == "en") {
    host_.settings().set(bridge::keys::kLanguages, Json::array({"en"}));
  } else if (value == "zh-CN") {
    host_.settings().set(bridge::keys::kLanguages, Json::array({"zh-Hans"}));
  } else if (value == "system") {
    host_.settings().remove(bridge::keys::kLanguages);
  } else {
    return;
  }
  const auto views = host_.web_views();
  for (auto* view : {views.workspace, views.settings, views.quick}) {
    if (view) view->reload();
  }
}

void Presence::set_badge(const std::string& text) {
  // An empty text clears the badge. Otherwise only 1 to 99 with an optional trailing '+' passes,
  // so "9+" and "42" are shown while "0", "100" and "abc" are ignored.
  static const std::regex kBadge("^[1-9][0-9]?\\+?$");
  if (!text.empty() && !std::regex_match(text, kBadge)) return;
  badge_text_ = text;
  ports_.badge.set(text);
  if (views_) views_->badge_changed(text);
}

void Presence::apply_appearance(const std::optional<std::string>& word, const platform::WebView* from) {
  if (!word) return;
  platform::AppearanceMode mode;
  if (*word == "dark") {
    mode = platform::AppearanceMode::Dark;
  } else if (*word == "light") {
    mode = platform::AppearanceMode::Light;
  } else if (*word == "system") {
    mode = platform::AppearanceMode::System;
  } else {
    return;
  }
  // An unknown word has already returned above, so pages are told only after a mode was applied.
  ports_.appearance.apply(mode);
  bridge::broadcast(host_.web_views(), "vesk-appearance-changed", from);
}

}  // namespace vesk::presence
