/*
 * Answers the problem-report bridge requests. "snapshot" stores a PNG of the workspace view and
 * replies with it as a data URL. "submit" opens an allowed report address and may copy the stored
 * snapshot to the clipboard. "discard" drops the snapshot. The stored snapshot links these calls:
 * only a snapshot sets it, and a successful submit or a discard clears it.
 */
#include "app/problem_report.h"

#include <algorithm>

#include "base/base64.h"
#include "base/text.h"
#include "base/url.h"

namespace vesk::app {

ProblemReport::ProblemReport(bridge::Host& host, platform::Desktop& desktop, std::string report_page)
    : host_(host), desktop_(desktop), report_page_(std::move(report_page)) {}

// A snapshot callback that arrives after destruction sees alive_ false and does not write
// snapshot_; its reply is still sent.
ProblemReport::~ProblemReport() { *alive_ = false; }

void ProblemReport::handle(const bridge::Request& request, platform::WebView* from, bridge::Reply reply) {
  const auto operation = bridge::field(request, "operation");
  // Only the workspace view may take a snapshot. A request from any other view falls through to
  // the error reply.
  if (operation == "snapshot" && from && from == host_.web_views().workspace) {
    // The width is capped: a 2400-wide view is snapshotted at 1600.
    const double width = std::min(1600.0, from->width());
    from->snapshot(width, [this, alive = std::weak_ptr<bool>(alive_), reply](std::optional<std::string> png) {
      // A failed snapshot replies empty and leaves any earlier snapshot in place.
      if (!png) return reply.empty();
      if (alive.lock()) snapshot_ = *png;
      reply.value("data:image/png;base64," + base64_encode(*png));
    });
    return;
  }
  if (operation == "submit") {
    const auto url = bridge::field(request, "url");
    // Submitting needs a non-empty configured prefix, an address that starts with it, at most 8000
    // bytes, valid UTF-8 and a parseable URL. Any failure falls to the error reply.
    if (!report_page_.empty() && url && url->starts_with(report_page_) && url->size() <= 8000 &&
        is_valid_utf8(*url) && parse_url(*url)) {
      // The image is copied only when "image" is exactly the string "true" and a snapshot is held;
      // the snapshot is cleared either way.
      if (bridge::field(request, "image") == "true" && snapshot_) desktop_.copy_png(*snapshot_);
      snapshot_.reset();
      desktop_.open_uri(*url);
      reply.value(true);
      return;
    }
  }
  if (operation == "discard") {
    snapshot_.reset();
    reply.value(true);
    return;
  }
  reply.error("Invalid report request");
}

}  // namespace vesk::app
