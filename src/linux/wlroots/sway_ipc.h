#pragma once
// sway's IPC (the i3 protocol) over its Unix socket, read and written from
// the GLib main loop without ever waiting on it: requests are answered in
// the order they were sent, each reply handed to its callback on a later
// turn; events come on a second connection of their own, as the protocol
// advises, so they never mix with replies.
//
// A socket that closes (sway gone) fails every waiting request with nullopt
// and the IPC is dead from then on.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

class SwayIpc {
 public:
  enum Type : std::uint32_t { run_command = 0, subscribe = 2, get_outputs = 3, get_tree = 4 };
  using Reply = std::function<void(std::optional<nlohmann::json>)>;
  using Event = std::function<void(std::uint32_t type, const nlohmann::json& body)>;

  // Connects to the socket at `path`; null when nothing listens there.
  static std::unique_ptr<SwayIpc> connect(const std::string& path);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  bool dead() const { return dead_; }
  void request(Type type, const std::string& payload, Reply done);
  // Subscribes this connection to `events` ("window", "output", ...): from
  // then on it carries only events, each handed to `on_event`.
  void listen(const std::vector<std::string>& events, Event on_event);
  // Runs once the socket closes (on a later turn).
  void on_lost(std::function<void()> lost) { lost_ = std::move(lost); }

 private:
  explicit SwayIpc(int fd);
  void send(Type type, const std::string& payload);
  void write_soon();
  bool on_writable();
  bool on_readable();
  void fail();

  int fd_ = -1;
  bool dead_ = false;
  std::string out_;
  std::string in_;
  std::deque<Reply> waiting_;
  Event on_event_;
  std::function<void()> lost_;
  AttachedSourcePtr in_source_;
  AttachedSourcePtr out_source_;  // only while something waits to be written
  // Shared with the loop's callbacks, which may find the IPC gone after
  // handing a reply over.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::linux_ui
