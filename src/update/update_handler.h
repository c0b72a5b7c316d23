#pragma once
// The "veskUpdate" handler: the settings page reads the update state and asks
// for checks, downloads, the automatic switch and a restart.
#include <functional>

#include "bridge/request.h"
#include "update/updater.h"

namespace vesk::update {

struct UpdateActions {
  // Opens the download page in the browser (a copy that cannot replace itself).
  std::function<void()> open_download_page;
  // Marks the quit as a restart into the staged update and asks the app to quit.
  std::function<void()> restart;
};

void handle_update_request(Updater& updater, const UpdateActions& actions, const bridge::Request& request,
                           bridge::Reply reply);

}  // namespace vesk::update
