#pragma once
// For tests on the real GLib loop: turns the default main context until
// `done` holds. A guard a long way off ends a test whose awaited event never
// comes, instead of hanging it; false then.
#include <glib.h>

#include <functional>

namespace vesk::testing {

inline bool turn_until(const std::function<bool()>& done, unsigned give_up_after_seconds = 20) {
  bool gave_up = false;
  const guint guard = g_timeout_add_seconds(
      give_up_after_seconds,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!done() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(guard);
  return !gave_up;
}

// Turns the default main context for about `ms` milliseconds.
inline void pump(unsigned ms) {
  bool over = false;
  g_timeout_add(
      ms,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace vesk::testing
