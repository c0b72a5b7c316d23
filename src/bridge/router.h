#pragma once
// Routes the page's script messages to their handlers, after checking that
// they come from the built-in web app.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "bridge/request.h"
#include "platform/web_view.h"

namespace vesk::bridge {

// The reply-style handlers, in registration order, then the plain ones.
inline constexpr std::array<std::string_view, 8> kReplyHandlerNames = {
    "veskCredentials", "veskPresence", "veskComputer", "veskDictation",
    "veskShortcut",    "veskSpeech",   "veskUpdate",   "veskReport"};
inline constexpr std::array<std::string_view, 2> kPlainHandlerNames = {"veskExport", "veskWindow"};

inline constexpr std::string_view kUntrustedError = "Untrusted credential request";

// Where a message was posted from.
struct FrameInfo {
  bool is_main_frame = false;
  std::optional<std::string> protocol;
  std::optional<std::string> host;
};

struct ScriptMessage {
  std::string name;
  std::optional<Json> body;
  platform::WebView* sender = nullptr;
  FrameInfo frame;
};

bool trusted(const ScriptMessage& message);

class Router {
 public:
  using ReplyHandler = std::function<void(const Request&, platform::WebView* from, Reply)>;
  using PlainHandler = std::function<void(const Request&, platform::WebView* from)>;

  // Handlers not set answer that their part of the app is not available.
  void set_reply_handler(std::string_view name, ReplyHandler handler);
  void set_plain_handler(std::string_view name, PlainHandler handler);

  void receive_with_reply(const ScriptMessage& message, Reply reply) const;
  void receive(const ScriptMessage& message) const;

 private:
  std::map<std::string, ReplyHandler, std::less<>> reply_handlers_;
  std::map<std::string, PlainHandler, std::less<>> plain_handlers_;
};

}  // namespace vesk::bridge
