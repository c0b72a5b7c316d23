#include "bridge/settings_notice.h"

namespace vesk::bridge {

std::string fill_placeholders(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t at = 0;;) {
    auto found = format.find("%@", at);
    if (found == std::string_view::npos || next == values.end()) {
      out.append(format.substr(at));
      return out;
    }
    out.append(format.substr(at, found - at));
    out.append(*next++);
    at = found + 2;
  }
}

SettingsNotice::SettingsNotice(Settings& settings, EventLoop& loop, platform::Desktop& desktop, WindowFinder window,
                               Localize localized)
    : settings_(settings),
      loop_(loop),
      desktop_(desktop),
      window_(std::move(window)),
      localized_(std::move(localized)) {
  settings_.on_write_failed([this](const WriteFailure& failure) { show(failure); });
  settings_.retry_failed_writes_on(loop_);
}

SettingsNotice::~SettingsNotice() {
  settings_.on_write_failed(nullptr);
}

platform::AlertSpec SettingsNotice::alert(const WriteFailure& failure) const {
  return {localized_("Vesk could not save your settings."),
          fill_placeholders(localized_("Your changes stay in effect until you quit Vesk, and Vesk keeps trying to "
                                       "save them. The file %@ could not be written: %@."),
                            {failure.path.string(), failure.error}),
          {localized_("OK")}};
}

void SettingsNotice::show(const WriteFailure& failure) {
  loop_.post([this, alive = std::weak_ptr<bool>(alive_), failure] {
    if (!alive.lock()) return;
    if (auto* window = window_()) desktop_.alert(*window, alert(failure), [](int) {});
  });
}

}  // namespace vesk::bridge
