#pragma once
// Tells the person when settings could not be saved, and keeps trying.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/loop.h"
#include "bridge/settings.h"
#include "platform/desktop.h"

namespace vesk::bridge {

// While it lives: failed writes of `settings` are retried on `loop`, and the
// first failure of each run of them is shown as an alert on the window that
// `window` names, on a later turn (a write can fail in the middle of a
// handler, or before the window exists at launch). A change the person made
// that will be lost at quit must not go unnoticed: it may be computer use
// turned off or a folder blocked.
class SettingsNotice {
 public:
  using WindowFinder = std::function<platform::Window*()>;
  using Localize = std::function<std::string(std::string_view key)>;

  SettingsNotice(Settings& settings, EventLoop& loop, platform::Desktop& desktop, WindowFinder window,
                 Localize localized);
  ~SettingsNotice();
  SettingsNotice(const SettingsNotice&) = delete;
  SettingsNotice& operator=(const SettingsNotice&) = delete;

  // The alert's texts for `failure`, already translated.
  platform::AlertSpec alert(const WriteFailure& failure) const;

 private:
  void show(const WriteFailure& failure);

  Settings& settings_;
  EventLoop& loop_;
  platform::Desktop& desktop_;
  WindowFinder window_;
  Localize localized_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// `format` with each "%@" replaced, in order, by the next of `values`.
std::string fill_placeholders(std::string_view format, std::initializer_list<std::string_view> values);

}  // namespace vesk::bridge
