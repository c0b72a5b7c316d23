#include "linux/glib_loop.h"

#include <glib.h>

#include "linux/glib_ptr.h"

namespace vesk::linux_ui {

namespace {

struct Call {
  std::function<void()> fn;
};

gboolean run_once(gpointer data) {
  static_cast<Call*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_call(gpointer data) { delete static_cast<Call*>(data); }

}  // namespace

struct GlibLoop::Timer {
  GlibLoop* loop;
  TimerId id;
  std::function<void()> fn;
};

TimePoint GlibLoop::now() const {
  return TimePoint(std::chrono::microseconds(g_get_monotonic_time()));
}

void GlibLoop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Call{std::move(fn)}, free_call);
}

// Always a later turn, whichever thread calls: g_main_context_invoke would run
// `fn` inside this call when the caller owns the context, under the feet of
// code that expects its callbacks after it returns (as the test loop does).
void GlibLoop::post_from_any_thread(std::function<void()> fn) {
  // The context keeps its own reference until the source has run.
  GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_once, new Call{std::move(fn)}, free_call);
  g_source_attach(source.get(), g_main_context_default());
}

TimerId GlibLoop::schedule(Duration delay, std::function<void()> fn) {
  const TimerId id = next_id_++;
  auto* timer = new Timer{this, id, std::move(fn)};
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  unsigned source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(ms, 0)),
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Timer*>(data);
        t->loop->sources_.erase(t->id);
        t->fn();
        return G_SOURCE_REMOVE;
      },
      timer, [](gpointer data) { delete static_cast<Timer*>(data); });
  sources_[id] = source;
  return id;
}

void GlibLoop::cancel(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_remove(it->second);
  sources_.erase(it);
}

}  // namespace vesk::linux_ui
