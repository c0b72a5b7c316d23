#include "linux/autostart.h"

#include <gio/gio.h>

#include <system_error>

#include "bridge/settings.h"
#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

}  // namespace

std::string desktop_exec(const std::vector<std::string>& command) {
  // An argument holding a reserved character is quoted, with the four
  // characters that stay special inside quotes escaped; plain arguments stay
  // bare, as launchers that read the program name without unquoting expect.
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string exec;
  for (const auto& arg : command) {
    if (!exec.empty()) exec += ' ';
    const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
    if (quote) exec += '"';
    for (char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
      // A field code would be expanded by the launcher.
      if (c == '%') exec += '%';
      exec += c;
    }
    if (quote) exec += '"';
  }
  return exec;
}

Autostart::Autostart(std::filesystem::path folder, std::string entry, std::vector<std::string> command)
    : folder_(std::move(folder)), entry_(std::move(entry)), command_(std::move(command)) {}

platform::LoginItemStatus Autostart::status() const {
  KeyFilePtr keys(g_key_file_new());
  GErrorSlot error;
  if (!g_key_file_load_from_file(keys.get(), file().c_str(), G_KEY_FILE_NONE, error.out())) {
    if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return platform::LoginItemStatus::NotRegistered;
    return platform::LoginItemStatus::Unavailable;
  }
  // Switched off by the desktop's own startup settings, or an entry that
  // starts some other copy (the bundle moved): not this app's login item.
  if (g_key_file_get_boolean(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
    return platform::LoginItemStatus::NotRegistered;
  GErrorSlot missing;
  const gboolean enabled = g_key_file_get_boolean(keys.get(), kGroup, "X-GNOME-Autostart-enabled", missing.out());
  if (!missing && !enabled) return platform::LoginItemStatus::NotRegistered;
  GCharPtr exec(g_key_file_get_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr));
  if (!exec || exec.get() != desktop_exec(command_)) return platform::LoginItemStatus::NotRegistered;
  return platform::LoginItemStatus::Enabled;
}

std::expected<void, std::string> Autostart::set_enabled(bool enabled) {
  std::error_code ec;
  if (!enabled) {
    if (!std::filesystem::remove(file(), ec) && ec) return std::unexpected(ec.message());
    return {};
  }
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected(ec.message());
  KeyFilePtr keys(g_key_file_new());
  g_key_file_set_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, "Vesk");
  g_key_file_set_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, desktop_exec(command_).c_str());
  g_key_file_set_string(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_ICON, "app.vesk.desktop");
  g_key_file_set_boolean(keys.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  g_key_file_set_boolean(keys.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(keys.get(), &length, nullptr));
  auto written = bridge::write_file_atomically(file(), std::string_view(data.get(), length));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

void Autostart::open_settings() {
  // Desktops keep no common place for startup programs; the folder shows
  // the entry itself.
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  GCharPtr uri(g_filename_to_uri(folder_.c_str(), nullptr, nullptr));
  if (uri) g_app_info_launch_default_for_uri_async(uri.get(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vesk::linux_ui
