/*
 * Serves the web app's "veskComputer" requests: it reads and changes the person's computer-use
 * switches, policy and blocked apps and folders, asks for or shows calendar, reminder and location
 * permissions, and starts tool runs. Every request enters through operator(). It first refuses a
 * permission-changing operation while the input is the assistant's own, then dispatches on the
 * "operation" field. Most operations answer with a fresh state() snapshot, and several also
 * broadcast kChangedEvent through changed(from). Tool and connector runs are spawned as tasks that
 * reply when they finish. Chooser and consent callbacks check alive_, so they do nothing once the
 * handler is gone.
 */
#include "computer/computer_handler.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "base/base64.h"
#include "base/task.h"
#include "computer/policy.h"

namespace vesk::computer {

namespace keys = bridge::keys;

namespace {

// Error texts sent back through reply.error. Only the "off" texts go through localized() before
// sending; the rest go out as they stand.
constexpr const char* kInvalidOperation = "Invalid computer use operation";
constexpr const char* kInvalidValue = "Invalid computer use value";
constexpr const char* kInvalidPolicy = "Invalid computer use policy";
constexpr const char* kInvalidPermission = "Invalid permission";
constexpr const char* kInvalidFolder = "Invalid folder";
constexpr const char* kInvalidApp = "Invalid app";
constexpr const char* kNotWorkspace = "Only the workspace window runs computer use";
constexpr const char* kComputerUseOff = "Computer use is off on this Mac.";
constexpr const char* kInvalidRun = "Invalid computer use request";
constexpr const char* kInvalidCalendarValue = "Invalid calendar value";
constexpr const char* kInvalidLocationValue = "Invalid location value";
constexpr const char* kInvalidCalendarRun = "Invalid calendar request";
constexpr const char* kLocationOff = "Location is off on this Mac.";
constexpr const char* kCalendarOff = "Calendar is off on this Mac.";
constexpr const char* kRemindersOff = "Reminders are off on this Mac.";
constexpr const char* kAssistantsInput =
    "Computer use settings cannot be changed by synthetic input while the assistant acts";
// Side in pixels of the connector and computer icons that app_icons() asks the platform for.
constexpr int kIconSize = 64;

// The operations that change what the assistant may do, or ask the person
// for a permission.
bool changes_permissions(std::string_view operation) {
  // Checked before dispatch. Operations absent from this list, such as "status", "run" and
  // "cancel", still go through while the assistant acts.
  static constexpr std::string_view kChanging[] = {
      "enable", "calendar-enable", "reminders-enable", "location-enable", "calendar-request", "location-request",
      "policy", "keep-awake",      "block-app",        "block-folder",    "unblock-folder",   "unblock-app"};
  // The match is exact, so a misspelled operation is not refused here and instead falls through to
  // kInvalidOperation at the end of dispatch.
  return std::ranges::find(kChanging, operation) != std::end(kChanging);
}

// "true" or "false", exactly.
std::optional<bool> flag(const bridge::Request& request) {
  // A missing field, or any spelling other than these two exact words (such as "1" or "TRUE"),
  // yields nullopt, and callers reject the request.
  auto value = bridge::field(request, "value");
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// Builds the form of the blocked list that is both stored in settings and sent to the page: an
// array of {id, name} objects in the order given.
Json blocked_apps_json(const std::vector<BlockedApp>& apps) {
  Json list = Json::array();
  for (const auto& app : apps) list.push_back({{"id", app.id}, {"name", app.name}});
  return list;
}

// Missing or empty PNG bytes give nullopt, so app_icons leaves that entry out rather than sending
// an empty data URL.
std::optional<std::string> icon_data_url(const std::optional<std::string>& png) {
  if (!png || png->empty()) return std::nullopt;
  return "data:image/png;base64," + base64_encode(*png);
}

// Always replies with a value, never an error: a failed tool shows as ok false, and a run without
// an image sends an empty string for "image".
Task<void> run_and_reply(Computer& computer, std::string tool, Json input, RunSettings settings, bridge::Reply reply) {
  Output out = co_await computer.run(std::move(tool), std::move(input), std::move(settings));
  reply.value({{"ok", out.ok}, {"text", out.text}, {"image", out.image.value_or("")}});
}

// Uses the same reply shape as run_and_reply, with an empty image, so the workspace page reads
// connector results and tool results alike.
Task<void> reply_connector(Task<connectors::ConnectorResult> run, bridge::Reply reply) {
  auto out = co_await std::move(run);
  reply.value({{"ok", out.ok}, {"text", out.text}, {"image", ""}});
}

}  // namespace

// Example: "/home/p/./docs/../work/" normalizes lexically to "/home/p/work/". weakly_canonical
// then resolves symbolic links in the part that exists, and trailing slashes are stripped to give
// "/home/p/work". "/" stays "/" because the loop always keeps one character.
std::string resolved_folder(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = fs::path(path).lexically_normal();
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p, ec);
  // If resolving reports an error, the lexically normal path is stored instead, so choosing a
  // folder never fails at this step.
  if (ec) resolved = p;
  std::string out = resolved.string();
  while (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

// Built once as a function-local static and returned by reference. app_icons takes the first
// installed entry of each list, so the order of the entries sets the preference.
const std::vector<std::pair<std::string, std::vector<std::string>>>& ComputerHandler::connector_apps() {
  // The desktop's counterparts of the apps each connector stands for.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> apps = {
      {"browser",
       {"google-chrome.desktop", "com.google.Chrome.desktop", "chromium.desktop", "org.chromium.Chromium.desktop",
        "chromium-browser.desktop"}},
      {"lark", {"bytedance-lark.desktop", "bytedance-feishu.desktop", "lark.desktop", "feishu.desktop"}},
      {"files",
       {"org.gnome.Terminal.desktop", "org.gnome.Console.desktop", "org.kde.konsole.desktop", "xfce4-terminal.desktop",
        "debian-xterm.desktop", "xterm.desktop"}},
      {"calendar",
       {"org.gnome.Calendar.desktop", "org.gnome.Evolution.desktop", "evolution-calendar.desktop",
        "org.kde.korganizer.desktop", "thunderbird.desktop", "org.mozilla.Thunderbird.desktop"}},
      {"reminders",
       {"org.gnome.Todo.desktop", "org.gnome.Evolution.desktop", "evolution-tasks.desktop",
        "org.kde.korganizer.desktop", "thunderbird.desktop", "org.mozilla.Thunderbird.desktop"}},
      {"location", {"org.gnome.Maps.desktop", "org.kde.marble.desktop"}},
  };
  return apps;
}

// Every call reads settings, platform permissions and connector answers afresh; unlike app_icons,
// nothing here is cached.
Json ComputerHandler::state() const {
  const auto& settings = s_.settings;
  Json folders = Json::array();
  for (const auto& f : blocked_folders(settings)) folders.push_back(f);
  return {
      {"enabled", settings.get_bool(keys::kComputerEnabled)},
      {"accessibility", s_.computer.accessibility()},
      {"screen", s_.computer.screen()},
      {"keepAwake", settings.get_bool(keys::kKeepAwake)},
      {"blocked", blocked_apps_json(blocked_apps(settings))},
      {"fullDiskAccess", s_.computer.full_disk_access()},
      {"blockedFolders", std::move(folders)},
      {"policy", policy(settings)},
      {"calendar",
       {{"enabled", settings.get_bool(keys::kCalendarEnabled)},
        {"events", consent_state(platform::PrivacyPane::calendars)},
        {"remindersEnabled", settings.get_bool(keys::kRemindersEnabled)},
        {"reminders", consent_state(platform::PrivacyPane::reminders)}}},
      {"location",
       {{"enabled", settings.get_bool(keys::kLocationEnabled)},
        {"permission", consent_state(platform::PrivacyPane::location_services)}}},
      // False on desktops where screenshots pause while a blocked app is open.
      {"cutsOutBlockedApps", s_.computer.cuts_out_blocked_apps()},
      {"route", std::string(platform::route_name(s_.route))},
  };
}

// The location pane reads the location connector. Every other pane reads the calendar connector,
// which treats the reminders pane as reminders and any other pane as events. An absent connector
// reads as kNotAsked.
std::string ComputerHandler::consent_state(platform::PrivacyPane pane) const {
  using connectors::CalendarKind;
  if (pane == platform::PrivacyPane::location_services) {
    return s_.location ? s_.location->state() : bridge::ConsentStore::kNotAsked;
  }
  if (!s_.calendar) return bridge::ConsentStore::kNotAsked;
  return s_.calendar->state(pane == platform::PrivacyPane::reminders ? CalendarKind::reminders : CalendarKind::events);
}

// Starts from the computer's own privacy state and overwrites events, reminders and location with
// the connectors' answers. Microphone and speech are taken from the consent store only when one is
// given; otherwise they keep what the computer reported.
platform::PrivacyState ComputerHandler::privacy() const {
  auto state = s_.computer.privacy();
  state.events = consent_state(platform::PrivacyPane::calendars);
  state.reminders = consent_state(platform::PrivacyPane::reminders);
  state.location = consent_state(platform::PrivacyPane::location_services);
  if (s_.consent) {
    state.microphone = s_.consent->state("microphone");
    state.speech = s_.consent->state("speech");
  }
  return state;
}

// Computed on the first call only. Later calls return the cached object even if apps are installed
// or removed in the meantime.
const Json& ComputerHandler::app_icons() {
  if (icons_) return *icons_;
  std::set<std::string> installed;
  // Installed ids go into a set, so each candidate lookup below is a set search rather than a scan
  // of the app list.
  for (const auto& app : s_.apps.installed()) installed.insert(app.id);

  Json icons = Json::object();
  for (const auto& [connector, candidates] : connector_apps()) {
    // The first installed candidate wins. A connector with no installed candidate, or whose icon
    // yields no PNG, is left out of the object.
    auto found = std::ranges::find_if(candidates, [&](const auto& id) { return installed.contains(id); });
    if (found == candidates.end()) continue;
    if (auto url = icon_data_url(s_.apps.app_icon_png(*found, kIconSize))) icons[connector] = *url;
  }
  // The computer's own icon comes from the themed icon named "computer" and is stored under key
  // "mac", whatever apps are installed.
  if (auto url = icon_data_url(s_.apps.themed_icon_png("computer", kIconSize))) icons["mac"] = *url;
  icons_ = std::move(icons);
  return *icons_;
}

// Hands kChangedEvent, the current web views and the requesting view to bridge::broadcast.
void ComputerHandler::changed(const platform::WebView* from) const {
  bridge::broadcast(s_.web_views(), kChangedEvent, from);
}

// All three conditions must hold: the input source is known, a run is in progress or ended within
// kActingGrace, and the last received event was synthetic. With no ReceivedInput, input is never
// treated as the assistant's.
bool ComputerHandler::input_is_assistants() const {
  return s_.received != nullptr && s_.computer.acting() && s_.received->last_was_synthetic();
}

void ComputerHandler::operator()(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  auto& settings = s_.settings;
  // A missing operation reads as "", which matches no branch and ends in kInvalidOperation.
  const auto operation = bridge::field(request, "operation").value_or("");
  // A page acts on the input it received; the assistant's own clicks and keys
  // must not widen what it may do, even if one reached a page.
  if (changes_permissions(operation) && input_is_assistants()) return reply.error(kAssistantsInput);

  if (operation == "status") return reply_state(reply);
  if (operation == "app-icons") return reply.value(app_icons());
  // The switch is stored first, so the state reply and the broadcast that follow both already show
  // the new value.
  if (operation == "enable") {
    auto on = flag(request);
    if (!on) return reply.error(kInvalidValue);
    settings.set(keys::kComputerEnabled, *on);
    reply_state(reply);
    return changed(from);
  }
  if (operation == "calendar-enable" || operation == "reminders-enable" || operation == "location-enable") {
    return connector_enable(operation, request, from, std::move(reply));
  }
  if (operation == "calendar-request" || operation == "location-request") {
    return connector_request(operation, request, from, std::move(reply));
  }
  if (operation == "policy") {
    auto value = bridge::field(request, "value");
    // Only these three words are accepted. A missing value compares unequal to all three, so the
    // dereference below only ever sees a present value.
    if (value != "ask" && value != "allow" && value != "deny") return reply.error(kInvalidPolicy);
    settings.set(keys::kPolicy, *value);
    reply_state(reply);
    return changed(from);
  }
  if (operation == "keep-awake") {
    auto on = flag(request);
    if (!on) return reply.error(kInvalidValue);
    settings.set(keys::kKeepAwake, *on);
    return reply_state(reply);
  }
  if (operation == "block-app") return block_app(from, std::move(reply));
  if (operation == "block-folder") return block_folder(from, std::move(reply));
  // Removal matches the stored string exactly. Stored paths are in resolved_folder form, so the
  // page must send the path exactly as state() reported it.
  if (operation == "unblock-folder") {
    auto path = bridge::field(request, "path");
    if (!path) return reply.error(kInvalidFolder);
    Json kept = Json::array();
    for (auto& f : blocked_folders(settings)) {
      if (f != *path) kept.push_back(std::move(f));
    }
    settings.set(keys::kBlockedFolders, std::move(kept));
    return reply_state(reply);
  }
  // Opens the privacy window at the full-disk pane. Nothing is stored, and the reply carries the
  // unchanged state.
  if (operation == "full-disk-access") {
    s_.ui.show_privacy(platform::PrivacyPane::full_disk_access, privacy());
    return reply_state(reply);
  }
  if (operation == "unblock-app") {
    auto id = bridge::field(request, "id");
    if (!id) return reply.error(kInvalidApp);
    auto apps = blocked_apps(settings);
    // Removes every entry with this id. An id that is not in the list leaves the list as it was,
    // but the list is still written back.
    std::erase_if(apps, [&](const auto& app) { return app.id == *id; });
    settings.set(keys::kBlockedApps, blocked_apps_json(apps));
    reply_state(reply);
    return changed(from);
  }
  // "kind" picks which privacy pane is shown; any kind other than accessibility or screen is
  // answered with kInvalidPermission and shows nothing.
  if (operation == "request") {
    auto kind = bridge::field(request, "kind");
    if (kind == "accessibility") {
      s_.computer.request_accessibility();
      s_.ui.show_privacy(platform::PrivacyPane::accessibility, privacy());
    } else if (kind == "screen") {
      s_.computer.request_screen();
      s_.ui.show_privacy(platform::PrivacyPane::screen_recording, privacy());
    } else {
      return reply.error(kInvalidPermission);
    }
    return reply_state(reply);
  }
  if (operation == "run") return run(request, from, std::move(reply));
  if (operation == "cancel") {
    // Only the page that runs the tools stops them.
    if (from == nullptr || from != s_.web_views().workspace) return reply.error(kNotWorkspace);
    s_.computer.stop_runs();
    return reply.value(true);
  }
  reply.error(kInvalidOperation);
}

void ComputerHandler::run(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  auto& settings = s_.settings;
  // The order matters: the workspace check comes first, then connector tools are split off before
  // the computer-use switch is read, so calendar and location run under their own switches even
  // while computer use is off.
  if (from == nullptr || from != s_.web_views().workspace) return reply.error(kNotWorkspace);
  auto tool = bridge::field(request, "tool");
  if (tool == connectors::LocalLocation::kTool || tool == connectors::LocalCalendar::kTool) {
    return run_connector(*tool, request, std::move(reply));
  }
  if (!settings.get_bool(keys::kComputerEnabled)) return reply.error(s_.localized(kComputerUseOff));

  // The tool must be one the Computer serves, and its input must be JSON object text that
  // parse_tool_input accepts.
  if (!tool || !s_.computer.provides(*tool)) return reply.error(kInvalidRun);
  auto text = bridge::field(request, "input");
  if (!text) return reply.error(kInvalidRun);
  auto input = parse_tool_input(*text);
  if (!input) return reply.error(kInvalidRun);

  // run_settings snapshots the settings now, so changes made during the run do not reach it. The
  // spawned task replies when the run ends, after this method has returned.
  spawn(run_and_reply(s_.computer, std::move(*tool), std::move(*input), run_settings(settings), std::move(reply)));
}

void ComputerHandler::run_connector(const std::string& tool, const bridge::Request& request, bridge::Reply reply) {
  auto& settings = s_.settings;
  // Location takes no input; its run starts as soon as its switch is on and the connector exists.
  if (tool == connectors::LocalLocation::kTool) {
    if (!settings.get_bool(keys::kLocationEnabled)) return reply.error(s_.localized(kLocationOff));
    if (!s_.location) return reply.error(kInvalidRun);
    return spawn(reply_connector(s_.location->run(), std::move(reply)));
  }
  auto text = bridge::field(request, "input");
  auto input = text ? parse_tool_input(*text) : std::nullopt;
  if (!input) return reply.error(kInvalidCalendarRun);
  // Only an exact "reminders" kind selects reminders. A missing or different kind means events,
  // which are guarded by the calendar switch instead.
  auto kind = input->find("kind");
  const bool reminders = kind != input->end() && *kind == "reminders";
  if (!settings.get_bool(reminders ? keys::kRemindersEnabled : keys::kCalendarEnabled)) {
    return reply.error(s_.localized(reminders ? kRemindersOff : kCalendarOff));
  }
  if (!s_.calendar) return reply.error(kInvalidRun);
  spawn(reply_connector(s_.calendar->run(std::move(*input)), std::move(reply)));
}

// Asks only when the answer is kNotAsked and the matching connector exists; then(true) then runs
// later from the connector's callback. Otherwise then(false) runs at once, after the privacy
// window is shown if show_when_answered is set or the answer is kDenied. Example: calendars
// already granted with show_when_answered false shows no window and calls then(false) immediately.
void ComputerHandler::ask_or_show(platform::PrivacyPane pane, bool show_when_answered,
                                  std::function<void(bool asked)> then) {
  const auto state = consent_state(pane);
  const bool location = pane == platform::PrivacyPane::location_services;
  if (state == bridge::ConsentStore::kNotAsked && (location ? s_.location != nullptr : s_.calendar != nullptr)) {
    // The weak pointer to alive_ makes an answer that arrives after the handler is destroyed do
    // nothing, instead of calling into its members.
    auto done = [then, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.expired()) then(true);
    };
    if (location) return s_.location->request(std::move(done));
    auto kind = pane == platform::PrivacyPane::reminders ? connectors::CalendarKind::reminders
                                                         : connectors::CalendarKind::events;
    return s_.calendar->request(kind, std::move(done));
  }
  if (show_when_answered || state == bridge::ConsentStore::kDenied) s_.ui.show_privacy(pane, privacy());
  then(false);
}

void ComputerHandler::connector_enable(const std::string& operation, const bridge::Request& request,
                                       platform::WebView* from, bridge::Reply reply) {
  const bool location = operation == "location-enable";
  auto on = flag(request);
  // The switch is stored before any permission prompt, so it stays on even if the person then
  // denies the permission.
  if (!on) return reply.error(location ? kInvalidLocationValue : kInvalidCalendarValue);
  const char* key = location                          ? keys::kLocationEnabled
                    : operation == "reminders-enable" ? keys::kRemindersEnabled
                                                      : keys::kCalendarEnabled;
  s_.settings.set(key, *on);
  // Only the calendar and reminders switches are reported to the calendar connector, with the kind
  // that changed.
  if (!location && s_.calendar) {
    s_.calendar->switched(operation == "reminders-enable" ? connectors::CalendarKind::reminders
                                                          : connectors::CalendarKind::events);
  }
  // Turning a switch off replies at once. Turning it on may first ask for permission, and the
  // reply waits for ask_or_show to call back.
  if (!*on) {
    reply_state(reply);
    return changed(from);
  }
  const auto pane = location                          ? platform::PrivacyPane::location_services
                    : operation == "reminders-enable" ? platform::PrivacyPane::reminders
                                                      : platform::PrivacyPane::calendars;
  // Replies and broadcasts whether or not the person was asked, because the switch itself has
  // changed.
  ask_or_show(pane, false, [this, from, reply = std::move(reply)](bool) {
    reply_state(reply);
    changed(from);
  });
}

void ComputerHandler::connector_request(const std::string& operation, const bridge::Request& request,
                                        platform::WebView* from, bridge::Reply reply) {
  // location-request needs no kind; calendar-request must name "events" or "reminders".
  auto pane = platform::PrivacyPane::location_services;
  if (operation == "calendar-request") {
    auto kind = bridge::field(request, "kind");
    if (kind == "events") pane = platform::PrivacyPane::calendars;
    else if (kind == "reminders") pane = platform::PrivacyPane::reminders;
    else return reply.error(kInvalidPermission);
  }
  // The window shows even for a permission already answered, and other views are told only when a
  // real ask happened.
  ask_or_show(pane, true, [this, from, reply = std::move(reply)](bool asked) {
    reply_state(reply);
    if (asked) changed(from);
  });
}

std::optional<Json> parse_tool_input(std::string_view text) {
  // The checks run cheapest first: size in bytes, then the NUL scan, then the full parse.
  if (text.size() > ComputerHandler::kMaxInputBytes) return std::nullopt;
  // The JSON reader stops at a NUL as at the end of the text, so "{}" with a
  // NUL and anything after it would pass as "{}". No JSON text holds a raw
  // NUL, so one anywhere makes the input malformed.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  auto input = parse_json(text);
  // Arrays, strings, numbers and failed parses all give nullopt; only an object is returned.
  if (!input || !input->is_object()) return std::nullopt;
  return input;
}

void ComputerHandler::block_app(platform::WebView* from, bridge::Reply reply) {
  // The chooser opens over the requesting view's window, and the reply waits until the chooser
  // closes.
  auto* parent = s_.window_of(from);
  s_.ui.choose_app(parent, s_.apps.installed(),
                   [this, from, reply = std::move(reply),
                    alive = std::weak_ptr<bool>(alive_)](std::optional<platform::InstalledApp> chosen) {
                     if (alive.expired()) return;
                     // A cancelled chooser, an app without an id, or this app itself changes
                     // nothing but still gets a state reply. Blocking an app again first removes
                     // its old entry, so each id appears once, now at the end with the current
                     // name.
                     if (chosen && !chosen->id.empty() && chosen->id != s_.own_app_id) {
                       auto apps = blocked_apps(s_.settings);
                       std::erase_if(apps, [&](const auto& app) { return app.id == chosen->id; });
                       apps.push_back({chosen->id, chosen->name});
                       s_.settings.set(keys::kBlockedApps, blocked_apps_json(apps));
                     }
                     reply_state(reply);
                     changed(from);
                   });
}

void ComputerHandler::block_folder(platform::WebView* from, bridge::Reply reply) {
  auto* parent = s_.window_of(from);
  s_.ui.choose_folder(
      parent, [this, reply = std::move(reply), alive = std::weak_ptr<bool>(alive_)](std::optional<std::string> chosen) {
        if (alive.expired()) return;
        // Only absolute paths are kept. A cancelled or relative choice still gets a state reply.
        if (chosen && chosen->starts_with("/")) {
          auto folders = blocked_folders(s_.settings);
          folders.push_back(resolved_folder(*chosen));
          std::ranges::sort(folders);
          // unique relies on the sort above to bring equal paths together, so a folder chosen
          // twice is stored once.
          auto [first, last] = std::ranges::unique(folders);
          folders.erase(first, last);
          s_.settings.set(keys::kBlockedFolders, Json(folders));
        }
        reply_state(reply);
      });
}

}  // namespace vesk::computer
