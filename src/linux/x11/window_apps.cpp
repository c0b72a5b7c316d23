/*
 * Reads what X windows report about their program. client_window walks the window tree breadth
 * first below a top-level window to find the one carrying WM_STATE, and read_window_claims takes
 * WM_CLASS, _GTK_APPLICATION_ID and _NET_WM_PID from it. Each buffer Xlib returns is put in an
 * XPtr right after the call that fills it.
 */
#include "linux/x11/window_apps.h"

#include "linux/x11/ptr.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <deque>

namespace vesk::linux_ui {
namespace {

// Window-manager frames nest the client a couple of levels down; nothing
// sensible hides it deeper than this.
constexpr int kClientSearchDepth = 4;

// A length of zero fetches no data, only the property's type, which comes back None when the
// window lacks WM_STATE.
bool has_wm_state(Display* display, Window window) {
  // Xlib remembers interned atoms per connection: no round trip after the first.
  const Atom wm_state = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc =
      XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  return rc == Success && type != None;
}

// The length is in 32-bit units, so at most 4096 bytes are read. A missing property (null data) or
// one not in 8-bit format gives an empty optional, while an empty string value still gives a
// present one.
std::optional<std::string> string_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                    &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  if (rc != Success) return std::nullopt;
  std::optional<std::string> out;
  if (data && format == 8) out.emplace(reinterpret_cast<const char*>(data), count);
  return out;
}

}  // namespace

Window client_window(Display* display, Window toplevel) {
  // Breadth first, so the shallowest client wins over a stray nested one.
  std::deque<std::pair<Window, int>> queue{{toplevel, 0}};
  while (!queue.empty()) {
    auto [window, depth] = queue.front();
    queue.pop_front();
    if (has_wm_state(display, window)) return window;
    // The top-level window is depth 0, so windows down to four levels below are tested, but the
    // children of those at depth 4 are never queued.
    if (depth == kClientSearchDepth) continue;
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status listed = XQueryTree(display, window, &root, &parent, &children, &count);
    const XPtr<Window> owned(children);
    // XQueryTree fails on a window that has just gone; its subtree is then skipped.
    if (!listed) continue;
    for (unsigned int i = 0; i < count; ++i) queue.emplace_back(children[i], depth + 1);
  }
  return None;
}

WindowClaims read_window_claims(Display* display, Window window) {
  WindowClaims claims;
  XClassHint hint{nullptr, nullptr};
  const Status hinted = XGetClassHint(display, window, &hint);
  const XPtr<char> res_name(hint.res_name);
  const XPtr<char> res_class(hint.res_class);
  if (hinted) {
    if (res_name) claims.instance = res_name.get();
    if (res_class) claims.klass = res_class.get();
  }

  if (auto id = string_property(display, window, XInternAtom(display, "_GTK_APPLICATION_ID", False)))
    claims.gtk_app_id = *id;

  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                                    XA_CARDINAL, &type, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  // Xlib returns format-32 data as an array of long, hence the unsigned long read.
  if (rc == Success && data && type == XA_CARDINAL && format == 32 && count == 1)
    claims.pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  return claims;
}

}  // namespace vesk::linux_ui
