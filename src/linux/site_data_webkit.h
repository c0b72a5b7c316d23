#pragma once
// The site data of the run's profile in WebKit's data manager.
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/site_data.h"

namespace vesk::linux_ui {

class WebKitSiteData final : public platform::SiteData {
 public:
  explicit WebKitSiteData(WebKitWebContext* context) : context_(context) {}
  ~WebKitSiteData() override { *alive_ = false; }

  void clear_all(std::function<void()> done) override;

 private:
  WebKitWebContext* context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::linux_ui
