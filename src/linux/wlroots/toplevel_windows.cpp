// The wlroots foreign-toplevel list as a window source, for wlroots
// compositors without sway's IPC. It names each window's app and title and
// which one is active, and whether it is minimised; it has no process ids
// and no rectangles.
#include <glib.h>
#include <wayland-client.h>

#include <algorithm>
#include <list>

#include "linux/wlroots/connection.h"
#include "linux/wlroots/windows.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace vesk::linux_ui {

namespace {

// Windows are built from the compositor's events. Each new handle becomes a Toplevel whose
// listener fills in its title, app id and state, and it is listed only once its done event has
// arrived.
class ToplevelWindows final : public WlrWindowSource {
 public:
  ToplevelWindows(std::shared_ptr<WlrConnection> connection, zwlr_foreign_toplevel_manager_v1* manager)
      : connection_(std::move(connection)), manager_(manager) {
    // One static listener serves every instance, with the instance passed as the listener data.
    // The second entry handles the manager's finished event: after it no more toplevels arrive.
    static constexpr zwlr_foreign_toplevel_manager_v1_listener listener = {
        [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
          static_cast<ToplevelWindows*>(data)->add(handle);
        },
        [](void* data, zwlr_foreign_toplevel_manager_v1* finished) {
          auto* self = static_cast<ToplevelWindows*>(data);
          zwlr_foreign_toplevel_manager_v1_destroy(finished);
          // Nulled so the destructor does not destroy the manager a second time.
          self->manager_ = nullptr;
        }};
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &listener, this);
    connection_->flush();
  }

  ~ToplevelWindows() override {
    // Only handles still in the list are destroyed here; closed ones were destroyed and removed
    // when their closed event came.
    for (auto& t : toplevels_) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
    if (manager_) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
  }

  bool has_rectangles() const override { return false; }
  std::string main_output() const override { return {}; }
  void on_focus_change(std::function<void()> changed) override { focus_watchers_.push_back(std::move(changed)); }

  std::vector<WlrWindow> windows() const override {
    if (connection_->dead()) return {};
    std::vector<WlrWindow> out;
    // A toplevel is left out until its first done event, so a window whose title has come but
    // whose app id has not yet is never shown.
    for (const auto& t : toplevels_)
      if (t.done) out.push_back(t.window);
    // The list has no stacking order: the active window first.
    std::stable_sort(out.begin(), out.end(), [](const WlrWindow& a, const WlrWindow& b) {
      // Visible windows go before minimised ones, and among equals the focused one goes first; the
      // stable sort keeps arrival order otherwise. For example, minimised A, then B, then focused
      // C, sort to C, B, A.
      if (a.visible != b.visible) return a.visible;
      return a.focused && !b.focused;
    });
    return out;
  }

  void refresh(std::function<void(Listing)> done) override {
    // The list is kept current by the compositor's events; answered on a
    // later turn as the interface promises.
    auto* call = new std::pair<ToplevelWindows*, std::function<void(Listing)>>(this, std::move(done));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::pair<ToplevelWindows*, std::function<void(Listing)>>*>(data);
          // The list is read when the idle callback runs, not when refresh was called, so events
          // dispatched in between are included.
          if (c->first->connection_->dead()) c->second(std::nullopt);
          else c->second(c->first->windows());
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::pair<ToplevelWindows*, std::function<void(Listing)>>*>(data); });
  }

 private:
  struct Toplevel {
    ToplevelWindows* owner = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    WlrWindow window;
    // Set by the first done event and never cleared; it gates both listing and focus reports.
    bool done = false;
  };

  void add(zwlr_foreign_toplevel_handle_v1* handle) {
    toplevels_.push_back({this, handle, {}, false});
    // std::list keeps this address valid while other toplevels are added or erased, which the
    // listener data relies on.
    Toplevel* t = &toplevels_.back();
    static constexpr zwlr_foreign_toplevel_handle_v1_listener listener = {
        .title = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                    const char* title) { static_cast<Toplevel*>(data)->window.title = title; },
        .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                     const char* app_id) { static_cast<Toplevel*>(data)->window.app_id = app_id; },
        .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
        .state =
            [](void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
              auto* top = static_cast<Toplevel*>(data);
              bool focused = false, minimised = false;
              const auto* s = static_cast<const std::uint32_t*>(states->data);
              // The array's size is in bytes; dividing by four gives the number of states, e.g. 8
              // bytes hold two.
              for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
                if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) focused = true;
                if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) minimised = true;
              }
              const bool was = top->window.focused;
              top->window.focused = focused;
              // Minimised is the only hidden state this protocol reports here, so visibility is
              // simply its absence.
              top->window.visible = !minimised;
              // Watchers run only when a fully described window becomes active, not when it stays
              // active or while it is first being described.
              if (focused && !was && top->done)
                for (auto& fn : top->owner->focus_watchers_) fn();
            },
        .done = [](void* data, zwlr_foreign_toplevel_handle_v1*) { static_cast<Toplevel*>(data)->done = true; },
        .closed =
            [](void* data, zwlr_foreign_toplevel_handle_v1* gone) {
              auto* top = static_cast<Toplevel*>(data);
              ToplevelWindows* owner = top->owner;
              // The handle goes before its node is erased; after remove_if, top points at freed
              // memory and is not touched again.
              zwlr_foreign_toplevel_handle_v1_destroy(gone);
              owner->toplevels_.remove_if([top](const Toplevel& x) { return &x == top; });
            },
    };
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, t);
  }

  std::shared_ptr<WlrConnection> connection_;
  zwlr_foreign_toplevel_manager_v1* manager_;
  std::list<Toplevel> toplevels_;  // stable addresses: each is its handle's listener data
  std::vector<std::function<void()>> focus_watchers_;
};

}  // namespace

std::unique_ptr<WlrWindowSource> make_toplevel_windows(std::shared_ptr<WlrConnection> connection) {
  zwlr_foreign_toplevel_manager_v1* manager = connection->bind_toplevel_manager();
  // Null when the compositor does not offer the foreign-toplevel manager, so the caller can fall
  // back to no window list.
  if (!manager) return nullptr;
  return std::make_unique<ToplevelWindows>(std::move(connection), manager);
}

}  // namespace vesk::linux_ui
