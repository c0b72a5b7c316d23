/*
 * Turns a message body into a Request and reads fields from it. A single non-string value rejects
 * the whole body rather than dropping only that key.
 */
#include "bridge/request.h"

namespace vesk::bridge {

std::optional<Request> request_from_body(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return std::nullopt;
  Request request;
  for (const auto& [key, value] : body->items()) {
    if (!value.is_string()) return std::nullopt;
    request.emplace(key, value.get<std::string>());
  }
  return request;
}

std::optional<std::string> field(const Request& request, const std::string& key) {
  auto it = request.find(key);
  if (it == request.end()) return std::nullopt;
  return it->second;
}

}  // namespace vesk::bridge
