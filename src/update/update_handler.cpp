/*
 * Dispatches one settings-page request by its "operation" field to the updater and answers with
 * the updater's state; a missing or unknown operation gets an error reply instead.
 */
#include "update/update_handler.h"

namespace vesk::update {

void handle_update_request(Updater& updater, const UpdateActions& actions, const bridge::Request& request,
                           bridge::Reply reply) {
  auto operation = bridge::field(request, "operation");
  if (!operation) return reply.error("Invalid update request");
  // Reading needs no action and falls through to the state reply.
  if (*operation == "read") {
  } else if (*operation == "check") {
    updater.check(true);
  } else if (*operation == "download") {
    if (updater.installable()) {
      updater.download(true);
    } else if (actions.open_download_page) {
      actions.open_download_page();
    }
  } else if (*operation == "automatic") {
    // Any value other than the text "true", including a missing one, turns automatic updates off.
    updater.set_automatic(bridge::field(request, "value") == "true");
  } else if (*operation == "restart") {
    // The quit is asked for before the reply, which may then never arrive.
    if (updater.has_staged_update() && actions.restart) actions.restart();
  } else {
    return reply.error("Invalid update request");
  }
  reply.value(updater.state());
}

}  // namespace vesk::update
