#pragma once
// What a connector tool answers: whether it worked, and its JSON text (the
// result document, or {"error": ..., "ok": false}).
#include <string>
#include <string_view>

#include "base/json.h"

namespace vesk::connectors {

struct ConnectorResult {
  bool ok = false;
  std::string text;

  bool operator==(const ConnectorResult&) const = default;
};

// The document as tool JSON; "{}" when it cannot be written.
ConnectorResult connector_result(bool ok, const Json& document);

ConnectorResult connector_failure(std::string_view message);

}  // namespace vesk::connectors
