#pragma once
// "veskReport": a snapshot of the workspace for a problem report, and the
// report's page opened in the browser with the snapshot on the clipboard.
#include <memory>
#include <optional>
#include <string>

#include "bridge/host.h"
#include "bridge/request.h"
#include "platform/desktop.h"
#include "platform/web_view.h"

namespace vesk::app {

class ProblemReport {
 public:
  // `report_page` is the project's new-issue page; only addresses under it
  // are opened. Empty refuses every submission.
  ProblemReport(bridge::Host& host, platform::Desktop& desktop, std::string report_page);
  ~ProblemReport();

  void handle(const bridge::Request& request, platform::WebView* from, bridge::Reply reply);

 private:
  bridge::Host& host_;
  platform::Desktop& desktop_;
  std::string report_page_;
  std::optional<std::string> snapshot_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::app
