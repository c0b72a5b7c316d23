#include "bridge/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace vesk::bridge {

namespace {

struct ShortcutKeys {
  std::string_view id;
  const char* key_code;
  const char* modifiers;
  std::optional<Shortcut> fallback;
};

const ShortcutKeys kShortcuts[] = {
    {"quickChat", "quickChat.keyCode", "quickChat.modifiers", Shortcut{49, 2048}},
    {"dictationHold", "dictation.holdKeyCode", "dictation.holdModifiers", std::nullopt},
    {"dictationToggle", "dictation.toggleKeyCode", "dictation.toggleModifiers", std::nullopt},
};

const ShortcutKeys* find_shortcut(std::string_view id) {
  for (const auto& s : kShortcuts) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// A stored shortcut integer outside 0...4294967295 is never written by the
// app; read such a value as 0 rather than wrapping it.
std::uint32_t shortcut_integer(std::optional<std::int64_t> v) {
  if (!v || *v < 0 || *v > 0xFFFFFFFFLL) return 0;
  return static_cast<std::uint32_t>(*v);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty()) std::filesystem::create_directories(dir, ec);
  std::string tmp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

Settings::Settings(std::filesystem::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    std::error_code ec;
    load_state_ = std::filesystem::exists(file_, ec) ? LoadState::Unreadable : LoadState::Missing;
    return;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = parse_json(buffer.str());
  if (parsed && parsed->is_object()) {
    stored_ = std::move(*parsed);
    load_state_ = LoadState::Loaded;
    return;
  }
  // Keep the damaged file for the person (or a support request) rather than
  // overwriting it with defaults on the next write.
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = file_;
  aside += ".corrupt-" + std::to_string(stamp);
  std::error_code ec;
  std::filesystem::rename(file_, aside, ec);
  if (ec) {
    load_state_ = LoadState::Unreadable;
  } else {
    load_state_ = LoadState::MovedAside;
    moved_aside_ = aside;
  }
}

void Settings::register_defaults(const Json& defaults) {
  if (!defaults.is_object()) return;
  for (const auto& [key, value] : defaults.items()) defaults_[key] = value;
}

bool Settings::has(std::string_view key) const { return stored_.contains(key); }

std::optional<Json> Settings::value(std::string_view key) const {
  if (auto it = stored_.find(key); it != stored_.end()) return *it;
  if (auto it = defaults_.find(key); it != defaults_.end()) return *it;
  return std::nullopt;
}

bool Settings::get_bool(std::string_view key) const {
  auto v = value(key);
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> Settings::get_string(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> Settings::get_int(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<Json> Settings::get_array(std::string_view key) const {
  auto v = value(key);
  if (!v || !v->is_array()) return std::nullopt;
  return v;
}

bool Settings::persist() const {
  if (file_.empty()) return true;
  // A file we could neither read nor move aside is left alone.
  if (load_state_ == LoadState::Unreadable) return false;
  return write_file_atomically(file_, stored_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

bool Settings::set(std::string_view key, Json value) {
  stored_[std::string(key)] = std::move(value);
  return persist();
}

bool Settings::remove(std::string_view key) {
  if (!stored_.contains(key)) return true;
  stored_.erase(std::string(key));
  return persist();
}

bool Settings::remove_all() {
  stored_ = Json::object();
  return persist();
}

void Settings::migrate_reminders() {
  if (!has(keys::kRemindersEnabled)) set(keys::kRemindersEnabled, get_bool(keys::kCalendarEnabled));
}

std::optional<Shortcut> Settings::shortcut(std::string_view id) const {
  const auto* keys = find_shortcut(id);
  if (!keys) return std::nullopt;
  if (!has(keys->key_code)) return keys->fallback;
  return Shortcut{shortcut_integer(get_int(keys->key_code)), shortcut_integer(get_int(keys->modifiers))};
}

bool Settings::clear_shortcut(std::string_view id) {
  const auto* keys = find_shortcut(id);
  if (!keys) return false;
  stored_.erase(keys->key_code);
  stored_.erase(keys->modifiers);
  return persist();
}

}  // namespace vesk::bridge
