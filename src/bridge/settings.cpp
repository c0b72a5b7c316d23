#include "bridge/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vesk::bridge {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// A failed write is tried again soon (a moment of full disk often clears),
// then less and less often, so a folder that stays read-only costs one
// attempt every few minutes.
constexpr Duration kFirstRetry = 2s;
constexpr Duration kLongestRetry = 5min;

// Linux gives up on chains longer than this too (ELOOP).
constexpr int kMaxLinkHops = 40;

std::error_code last_error() { return {errno, std::system_category()}; }

// Closes the descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error a deferred write may only show here.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

// The whole file; nullopt (with errno set) when reading fails.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

fs::path link_target(const fs::path& path) {
  fs::path p = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) return p;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

std::expected<void, std::error_code> write_file_atomically(const fs::path& path, std::string_view bytes) {
  // Renaming over a link would replace the link with a plain file and cut
  // the person's own arrangement (a settings file kept in a synced folder).
  const fs::path target = link_target(path);
  const fs::path dir = target.parent_path();
  std::error_code ec;
  if (!dir.empty()) fs::create_directories(dir, ec);
  std::string tmp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) return std::unexpected(last_error());
  std::error_code failed;
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) failed = last_error();
  if (!fd.close() && !failed) failed = last_error();
  if (!failed && ::rename(tmp.c_str(), target.c_str()) != 0) failed = last_error();
  if (failed) {
    ::unlink(tmp.c_str());
    return std::unexpected(failed);
  }
  Fd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

Settings::Settings(fs::path file) : file_(std::move(file)) {
  if (!file_.empty()) load();
}

Settings::~Settings() {
  if (loop_ && retry_timer_) loop_->cancel(retry_timer_);
}

void Settings::load() {
  const fs::path target = link_target(file_);
  // Without O_NONBLOCK a named pipe at the path would hold the launch until
  // something writes to it.
  Fd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const std::error_code error = last_error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      load_state_ = LoadState::Missing;
      return;
    }
    // A socket cannot be opened at all; it is no settings file either.
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return move_aside(target);
    load_state_ = LoadState::Unreadable;
    load_error_ = error.message();
    return;
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) {
    load_state_ = LoadState::Unreadable;
    load_error_ = last_error().message();
    return;
  }
  if (!S_ISREG(st.st_mode)) return move_aside(target);
  auto text = read_all(fd.get());
  if (!text) {
    load_state_ = LoadState::Unreadable;
    load_error_ = last_error().message();
    return;
  }
  auto parsed = parse_json(*text);
  if (parsed && parsed->is_object()) {
    stored_ = std::move(*parsed);
    load_state_ = LoadState::Loaded;
    return;
  }
  move_aside(target);
}

void Settings::move_aside(const fs::path& target) {
  // Keep the damaged file for the person (or a support request) rather than
  // overwriting it with defaults on the next write.
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = target;
  aside += ".corrupt-" + std::to_string(stamp);
  std::error_code ec;
  fs::rename(target, aside, ec);
  if (ec) {
    load_state_ = LoadState::Unreadable;
    load_error_ = ec.message();
  } else {
    load_state_ = LoadState::MovedAside;
    moved_aside_ = aside;
  }
}

void Settings::on_write_failed(FailureObserver observer) {
  failure_observer_ = std::move(observer);
  if (failure_ && failure_observer_) failure_observer_(*failure_);
}

void Settings::retry_failed_writes_on(EventLoop& loop) {
  if (loop_ && retry_timer_) loop_->cancel(retry_timer_);
  retry_timer_ = 0;
  loop_ = &loop;
  if (failure_) schedule_retry();
}

void Settings::schedule_retry() {
  if (!loop_ || retry_timer_) return;
  retry_delay_ = retry_delay_ == Duration{} ? kFirstRetry : std::min(retry_delay_ * 2, kLongestRetry);
  retry_timer_ = loop_->schedule(retry_delay_, [this] {
    retry_timer_ = 0;
    persist();
  });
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

bool Settings::persist() {
  if (file_.empty()) return true;
  std::optional<std::string> error;
  if (load_state_ == LoadState::Unreadable) {
    // A file we could neither read nor move aside is left alone: writing
    // would lose whatever it holds.
    error = "the file could not be read (" + load_error_ + "), so it was left as it is";
  } else if (auto written = write_file_atomically(
                 file_, stored_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
             !written) {
    error = written.error().message();
  }
  if (!error) {
    if (loop_ && retry_timer_) loop_->cancel(retry_timer_);
    retry_timer_ = 0;
    retry_delay_ = {};
    failure_.reset();
    return true;
  }
  const bool first = !failure_;
  failure_ = WriteFailure{file_, std::move(*error)};
  if (first && failure_observer_) failure_observer_(*failure_);
  schedule_retry();
  return false;
}

bool Settings::set(std::string_view key, Json value) {
  stored_[std::string(key)] = std::move(value);
  return persist();
}

bool Settings::set(std::initializer_list<std::pair<std::string_view, Json>> values) {
  for (const auto& [key, value] : values) stored_[std::string(key)] = value;
  return persist();
}

bool Settings::remove(std::string_view key) { return remove(std::initializer_list<std::string_view>{key}); }

bool Settings::remove(std::initializer_list<std::string_view> keys) {
  bool changed = false;
  for (auto key : keys) {
    if (auto it = stored_.find(key); it != stored_.end()) {
      stored_.erase(it);
      changed = true;
    }
  }
  // Nothing changed, but a write still owed from before is worth a try.
  if (!changed && !failure_) return true;
  return persist();
}

bool Settings::remove_all() {
  stored_ = Json::object();
  return persist();
}

void Settings::migrate_reminders() {
  if (!has(keys::kRemindersEnabled)) set(keys::kRemindersEnabled, get_bool(keys::kCalendarEnabled));
}

}  // namespace vesk::bridge
