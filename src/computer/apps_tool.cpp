// "mac_apps" and "mac_open".
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "base/text.h"
#include "base/url.h"
#include "computer/apps_paths.h"
#include "computer/tools.h"
#include "platform/apps.h"

namespace vesk::computer {
namespace {

constexpr std::size_t kMaxListedWindows = 40;
constexpr std::size_t kMaxTargetLength = 2048;  // user-perceived characters
constexpr std::string_view kAppSuffix = ".app";

constexpr std::string_view kNameSomething = "Name an app, a web address or a file path.";

bool is_blocked(const ToolContext& ctx, const std::string& id) {
  return !id.empty() && ctx.settings.blocked.contains(id);
}

// White space and line breaks at either end, Unicode's definition.
std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto length = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(p, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Full Unicode case folding both ways: each containing the other means the
// folded texts are the same.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return contains_ignoring_case(a, b) && contains_ignoring_case(b, a);
}

bool names_app(const platform::DesktopEntry& entry, std::string_view name, bool by_entry_name) {
  if (by_entry_name) return !entry.name.empty() && equals_ignoring_case(entry.name, name);
  std::string_view id = entry.id;
  std::string_view stem = ends_with(id, ".desktop") ? id.substr(0, id.size() - 8) : id;
  return equals_ignoring_case(id, name) || (!stem.empty() && equals_ignoring_case(stem, name));
}

// The first folder that holds an entry of that name wins. Within a folder an
// entry's Name counts before its file name. An id seen in an earlier folder
// shadows the same id later on, as the desktop's own lookup does.
std::optional<platform::DesktopEntry> find_app(platform::Apps& apps, std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::set<std::string> seen;
  for (const auto& folder : apps.application_folders()) {
    std::vector<platform::DesktopEntry> candidates;
    for (auto& entry : apps.desktop_entries(folder)) {
      if (!seen.insert(entry.id).second || entry.hidden) continue;
      candidates.push_back(std::move(entry));
    }
    for (bool by_entry_name : {true, false}) {
      for (const auto& entry : candidates) {
        if (names_app(entry, name, by_entry_name)) return entry;
      }
    }
  }
  return std::nullopt;
}

Task<bool> open_with(platform::Apps& apps, void (platform::Apps::*opener)(const std::string&, std::function<void(bool)>),
                     std::string what) {
  co_return co_await callback<bool>([&](std::function<void(bool)> done) { (apps.*opener)(what, std::move(done)); });
}

Task<Output> open_file(const ToolContext& ctx, std::string_view text) {
  std::string path = resolve_path(text);
  // The block is checked first, so nothing is learnt about what a blocked
  // folder holds.
  if (inside_blocked_folder(path, ctx.settings.blocked_folders)) {
    co_return failure("The person blocked this folder for their assistant.");
  }
  std::error_code ec;
  if (path.find('\0') != std::string::npos || !std::filesystem::exists(path, ec)) {
    co_return failure("No file exists at that path.");
  }
  bool opened = co_await open_with(ctx.state.apps, &platform::Apps::open_file, path);
  if (!opened) co_return failure("The file could not be opened.");
  co_return success(Json{{"opened", path}});
}

Task<Output> open_app(const ToolContext& ctx, std::string_view text) {
  std::string_view name = text;
  if (name.size() >= kAppSuffix.size() && ascii_lower(name.substr(name.size() - kAppSuffix.size())) == kAppSuffix) {
    name.remove_suffix(kAppSuffix.size());
  }
  auto entry = find_app(ctx.state.apps, name);
  if (!entry) co_return failure("No app named " + std::string(text) + " was found on this Mac.");
  if (is_blocked(ctx, entry->id)) co_return failure("The person blocked this app for their assistant.");

  bool launched = co_await callback<bool>(
      [&](std::function<void(bool)> done) { ctx.state.apps.launch(*entry, std::move(done)); });
  if (!launched) co_return failure("The app could not be opened.");
  co_return success(Json{{"opened", std::string(name)}});
}

}  // namespace

Output apps(const ToolContext& ctx) {
  struct Row {
    int depth;
    const std::string* app;
    const std::string* title;
  };
  auto running = ctx.state.apps.running();
  Json names = Json::array();
  std::vector<Row> rows;
  for (const auto& app : running) {
    if (is_blocked(ctx, app.id)) continue;
    if (!app.name.empty()) names.push_back(app.name);
    for (const auto& window : app.windows) rows.push_back({window.depth, &app.name, &window.title});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.depth < b.depth; });
  if (rows.size() > kMaxListedWindows) rows.resize(kMaxListedWindows);

  Json windows = Json::array();
  for (const auto& row : rows) {
    Json window{{"app", *row.app}};
    if (!row.title->empty()) window["title"] = *row.title;
    windows.push_back(std::move(window));
  }

  std::string frontmost;
  if (auto app = ctx.state.apps.frontmost(); app && !is_blocked(ctx, app->id)) frontmost = app->name;

  return success(Json{{"apps", std::move(names)}, {"frontmost_app", frontmost}, {"windows", std::move(windows)}});
}

Task<Output> open(const ToolContext& ctx, std::string target) {
  std::string text(trim(target));
  if (text.empty() || grapheme_count(text) > kMaxTargetLength) co_return failure(kNameSomething);

  if (auto url = parse_url(text)) {
    auto scheme = ascii_lower(url->scheme);
    if (scheme == "https" || scheme == "http") {
      // Web addresses are never blocked.
      bool opened = co_await open_with(ctx.state.apps, &platform::Apps::open_uri, text);
      if (!opened) co_return failure("The address could not be opened.");
      co_return success(Json{{"opened", text}});
    }
  }
  if (text.starts_with('/')) co_return co_await open_file(ctx, text);
  // Relative and home-relative paths, and addresses of other schemes.
  if (text.find('/') != std::string::npos) co_return failure(kNameSomething);
  co_return co_await open_app(ctx, text);
}

}  // namespace vesk::computer
