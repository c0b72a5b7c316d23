#pragma once
// The settings store: one JSON file of typed values, written whole and
// replaced atomically on every change, plus defaults registered for the run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vesk::bridge {

namespace keys {
inline constexpr const char* kMenuBar = "presence.menuBar";
inline constexpr const char* kFloatingButton = "presence.floatingButton";
inline constexpr const char* kComputerEnabled = "computerUse.enabled";
inline constexpr const char* kKeepAwake = "computerUse.keepAwake";
inline constexpr const char* kPolicy = "computerUse.policy";
inline constexpr const char* kBlockedApps = "computerUse.blockedApps";
inline constexpr const char* kBlockedFolders = "computerUse.blockedFolders";
inline constexpr const char* kCalendarEnabled = "connectors.calendar.enabled";
inline constexpr const char* kRemindersEnabled = "connectors.reminders.enabled";
inline constexpr const char* kLocationEnabled = "connectors.location.enabled";
inline constexpr const char* kDictationDevice = "dictation.inputDevice";
inline constexpr const char* kUpdatesAutomatic = "updates.automatic";
inline constexpr const char* kLanguages = "AppleLanguages";
inline constexpr const char* kDoubleClickAction = "AppleActionOnDoubleClick";
}  // namespace keys

struct Shortcut {
  std::uint32_t key_code = 0;
  std::uint32_t modifiers = 0;
  bool operator==(const Shortcut&) const = default;
};

class Settings {
 public:
  // An empty path keeps everything in memory (tests).
  explicit Settings(std::filesystem::path file = {});

  // What happened to the file at load: fine, missing, or unreadable and moved
  // aside (its new name is in moved_aside()).
  enum class LoadState { Loaded, Missing, MovedAside, Unreadable };
  LoadState load_state() const { return load_state_; }
  const std::filesystem::path& moved_aside() const { return moved_aside_; }

  void register_defaults(const Json& defaults);

  bool has(std::string_view key) const;  // a stored value, not a default
  std::optional<Json> value(std::string_view key) const;  // stored, else default
  bool get_bool(std::string_view key) const;
  std::optional<std::string> get_string(std::string_view key) const;
  std::optional<std::int64_t> get_int(std::string_view key) const;
  std::optional<Json> get_array(std::string_view key) const;

  // Each write replaces the file; false when the file could not be written
  // (the new value still holds for this run).
  bool set(std::string_view key, Json value);
  bool remove(std::string_view key);
  bool remove_all();

  // The rules the system reads its keys by.
  void migrate_reminders();
  std::optional<Shortcut> shortcut(std::string_view id) const;
  bool clear_shortcut(std::string_view id);

 private:
  bool persist() const;

  std::filesystem::path file_;
  Json stored_ = Json::object();
  Json defaults_ = Json::object();
  LoadState load_state_ = LoadState::Missing;
  std::filesystem::path moved_aside_;
};

// Writes `bytes` to `path` so that a crash or a full disk leaves either the
// old file or the new one, never a torn one: temporary file beside it, flushed,
// renamed over, folder flushed.
bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesk::bridge
