#pragma once
// The settings store: one JSON file of typed values, written whole and
// replaced atomically on every change, plus defaults registered for the run.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/loop.h"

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

// A write that did not reach the disk: which file, and why in the system's
// words ("No space left on device").
struct WriteFailure {
  std::filesystem::path path;
  std::string error;
};

class Settings {
 public:
  // An empty path keeps everything in memory (tests).
  explicit Settings(std::filesystem::path file = {});
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // What happened to the file at load: fine, missing, or unreadable and moved
  // aside (its new name is in moved_aside()). A file that is not a regular
  // file, is not JSON, or nests deeper than the app ever writes counts as
  // damaged and is moved aside.
  enum class LoadState { Loaded, Missing, MovedAside, Unreadable };
  LoadState load_state() const { return load_state_; }
  const std::filesystem::path& moved_aside() const { return moved_aside_; }

  // A failed write must never go unnoticed: a value the person turned off
  // would come back on at the next launch. The observer hears of the first
  // failure after a good write (once per run of failures), and at once if
  // one is already under way when it is set.
  using FailureObserver = std::function<void(const WriteFailure&)>;
  void on_write_failed(FailureObserver observer);
  // After a failed write, tries again on `loop`, waiting longer each time;
  // every later change also tries. One good write stores every value.
  void retry_failed_writes_on(EventLoop& loop);
  // True while this run holds values the file lacks.
  bool unsaved() const { return failure_.has_value(); }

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
  // Sets every key in one write, so no file ever holds half of the change.
  bool set(std::initializer_list<std::pair<std::string_view, Json>> values);
  bool remove(std::string_view key);
  // Removes every key in one write.
  bool remove(std::initializer_list<std::string_view> keys);
  bool remove_all();

  // The rules the system reads its keys by.
  void migrate_reminders();

 private:
  void load();
  void move_aside(const std::filesystem::path& target);
  bool persist();
  void schedule_retry();

  std::filesystem::path file_;
  Json stored_ = Json::object();
  Json defaults_ = Json::object();
  LoadState load_state_ = LoadState::Missing;
  std::string load_error_;
  std::filesystem::path moved_aside_;

  FailureObserver failure_observer_;
  std::optional<WriteFailure> failure_;  // the latest, while writes fail
  EventLoop* loop_ = nullptr;
  TimerId retry_timer_ = 0;
  Duration retry_delay_{};
};

// Writes `bytes` to `path` so that a crash or a full disk leaves either the
// old file or the new one, never a torn one: temporary file beside it, flushed,
// renamed over, folder flushed. When `path` is a symbolic link the file it
// points to is replaced and the link stays.
std::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view bytes);

// `path` with symbolic links at its last component followed to the file they
// name (which need not exist); `path` itself when it is no link.
std::filesystem::path link_target(const std::filesystem::path& path);

}  // namespace vesk::bridge
