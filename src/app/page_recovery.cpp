/*
 * Decides whether a page whose process ended is reloaded at once or waits for the person.
 */
#include "app/page_recovery.h"

namespace vesk::app {

Recovery PageRecovery::process_ended(TimePoint now) {
  ended_ = true;
  // Only automatic reloads record a time. Endings at 0 s, 30 s and 61 s give ReloadNow,
  // OfferReload, then ReloadNow, because 61 − 0 ≥ 60.
  if (last_automatic_ && now - *last_automatic_ < kAutomaticReloadWindow) return Recovery::OfferReload;
  last_automatic_ = now;
  return Recovery::ReloadNow;
}

}  // namespace vesk::app
