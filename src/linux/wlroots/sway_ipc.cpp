#include "linux/wlroots/sway_ipc.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::linux_ui {

namespace {
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeader = sizeof(kMagic) + 8;
constexpr std::uint32_t kEventBit = 0x80000000u;
// Far beyond any tree sway sends; a bigger length means the stream is not
// sway's and is dropped rather than buffered for ever.
constexpr std::uint32_t kMaxMessage = 64u << 20;
}  // namespace

std::unique_ptr<SwayIpc> SwayIpc::connect(const std::string& path) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A Unix socket connects at once or not at all.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<SwayIpc>(new SwayIpc(fd));
}

SwayIpc::SwayIpc(int fd) : fd_(fd) {
  in_source_.reset(g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(
      in_source_.get(),
      G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
        return static_cast<SwayIpc*>(self)->on_readable() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }),
      this, nullptr);
  g_source_attach(in_source_.get(), nullptr);
}

SwayIpc::~SwayIpc() {
  *alive_ = false;
  in_source_.reset();
  out_source_.reset();
  if (fd_ >= 0) close(fd_);
}

void SwayIpc::send(Type type, const std::string& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  const auto code = static_cast<std::uint32_t>(type);
  out_.append(kMagic, sizeof(kMagic));
  out_.append(reinterpret_cast<const char*>(&length), 4);
  out_.append(reinterpret_cast<const char*>(&code), 4);
  out_ += payload;
  write_soon();
}

void SwayIpc::request(Type type, const std::string& payload, Reply done) {
  if (dead_) {
    // Never from inside the call.
    auto* fn = new Reply(std::move(done));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<Reply*>(data))(std::nullopt);
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<Reply*>(data); });
    return;
  }
  waiting_.push_back(std::move(done));
  send(type, payload);
}

void SwayIpc::listen(const std::vector<std::string>& events, Event on_event) {
  on_event_ = std::move(on_event);
  // The subscription's own reply ("success") is not passed on.
  request(subscribe, nlohmann::json(events).dump(), [](std::optional<nlohmann::json>) {});
}

void SwayIpc::write_soon() {
  if (dead_ || out_source_ || out_.empty()) return;
  out_source_.reset(g_unix_fd_source_new(fd_, G_IO_OUT));
  g_source_set_callback(
      out_source_.get(),
      G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
        return static_cast<SwayIpc*>(self)->on_writable() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }),
      this, nullptr);
  g_source_attach(out_source_.get(), nullptr);
}

bool SwayIpc::on_writable() {
  while (!out_.empty()) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n <= 0) {
      // The reading side sees the close and fails what waits.
      out_.clear();
      break;
    }
    out_.erase(0, static_cast<std::size_t>(n));
  }
  // Returning false ends the source; the handle lets go of its own reference.
  GSource* done = out_source_.release();
  g_source_unref(done);
  return false;
}

bool SwayIpc::on_readable() {
  const std::shared_ptr<bool> alive = alive_;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      fail();
      return false;
    }
    in_.append(buffer, static_cast<std::size_t>(n));
  }
  while (in_.size() >= kHeader) {
    std::uint32_t length = 0, type = 0;
    std::memcpy(&length, in_.data() + sizeof(kMagic), 4);
    std::memcpy(&type, in_.data() + sizeof(kMagic) + 4, 4);
    if (std::memcmp(in_.data(), kMagic, sizeof(kMagic)) != 0 || length > kMaxMessage) {
      fail();
      return false;
    }
    if (in_.size() < kHeader + length) break;
    nlohmann::json body = nlohmann::json::parse(in_.begin() + kHeader, in_.begin() + kHeader + length, nullptr, false);
    in_.erase(0, kHeader + length);
    if (type & kEventBit) {
      if (on_event_ && !body.is_discarded()) on_event_(type & ~kEventBit, body);
    } else if (!waiting_.empty()) {
      Reply done = std::move(waiting_.front());
      waiting_.pop_front();
      if (body.is_discarded()) done(std::nullopt);
      else done(std::move(body));
    }
    if (!*alive) return false;  // the callback let go of us; the source went with it
    if (dead_) return false;
  }
  return true;
}

void SwayIpc::fail() {
  if (dead_) return;
  dead_ = true;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  out_source_.reset();
  // Told on a later turn: the owner may drop us from there.
  if (lost_) {
    auto* fn = new std::function<void()>(std::move(lost_));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        fn, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  const std::shared_ptr<bool> alive = alive_;
  for (auto& done : waiting) {
    done(std::nullopt);
    if (!*alive) return;
  }
}

}  // namespace vesk::linux_ui
