/*
 * Checks each script message against the built-in app's origin, then converts its body and
 * dispatches it by name to a handler set earlier. Reply-style messages that fail either step are
 * answered with an error, and plain ones are dropped silently.
 */
#include "bridge/router.h"

#include "base/url.h"

namespace vesk::bridge {

bool trusted(const ScriptMessage& message) {
  if (!message.frame.is_main_frame) return false;
  if (message.frame.protocol != "vesk") return false;
  if (message.frame.host != "app") return false;
  if (message.sender == nullptr) return false;
  const std::string uri = message.sender->uri();
  if (uri.empty()) return false;
  auto url = parse_url(uri);
  return url && url->scheme == "vesk" && url->host == "app";
}

void Router::set_reply_handler(std::string_view name, ReplyHandler handler) {
  reply_handlers_[std::string(name)] = std::move(handler);
}

void Router::set_plain_handler(std::string_view name, PlainHandler handler) {
  plain_handlers_[std::string(name)] = std::move(handler);
}

void Router::receive_with_reply(const ScriptMessage& message, Reply reply) const {
  auto request = trusted(message) ? request_from_body(message.body) : std::nullopt;
  if (!request) {
    reply.error(std::string(kUntrustedError));
    return;
  }
  // Every name other than the seven named handlers goes to the credentials
  // handler, which does its own hop to a background thread.
  std::string_view name = message.name;
  bool known = false;
  // The loop excludes "veskCredentials" from matching, so it counts as unknown too and still lands
  // on the same handler; "veskFoo" likewise becomes "veskCredentials".
  for (auto n : kReplyHandlerNames) known = known || (n == name && n != "veskCredentials");
  if (!known) name = "veskCredentials";
  auto it = reply_handlers_.find(name);
  // A name whose handler was never set, such as "veskSpeech" before set_reply_handler registers
  // it, is answered with an error that names it.
  if (it == reply_handlers_.end()) {
    reply.error(std::string(name) + " is not available in this version of Vesk");
    return;
  }
  it->second(*request, message.sender, std::move(reply));
}

void Router::receive(const ScriptMessage& message) const {
  if (!trusted(message)) return;
  auto request = request_from_body(message.body);
  if (!request) return;
  auto it = plain_handlers_.find(message.name);
  if (it == plain_handlers_.end()) return;
  it->second(*request, message.sender);
}

}  // namespace vesk::bridge
