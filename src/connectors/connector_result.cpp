/*
 * Turns a document or a message into a connector answer; a failure carries ok=false both in the
 * struct and in its JSON.
 */
#include "connectors/connector_result.h"

#include "base/tool_json.h"

namespace vesk::connectors {

ConnectorResult connector_result(bool ok, const Json& document) { return {ok, tool_json_or(document, "{}")}; }

ConnectorResult connector_failure(std::string_view message) {
  return connector_result(false, Json{{"error", std::string(message)}, {"ok", false}});
}

}  // namespace vesk::connectors
