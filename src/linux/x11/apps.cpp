#include "linux/x11/apps.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "linux/x11/window_apps.h"
#include "linux/x11/ptr.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {

// Windows come and go while we read them; errors on our own connections are
// expected and ignored, everyone else's go to the handler that was there.
std::set<Display*>& own_displays() {
  static std::set<Display*> displays;
  return displays;
}
XErrorHandler previous_error_handler = nullptr;

int ignore_own_errors(Display* display, XErrorEvent* error) {
  if (own_displays().contains(display)) return 0;
  return previous_error_handler ? previous_error_handler(display, error) : 0;
}

std::vector<unsigned long> cardinals(Display* d, unsigned long w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  const int rc = XGetWindowProperty(d, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  if (rc == Success && data && actual == type && format == 32) {
    // Format-32 data arrives as longs, whatever their width.
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + count);
  }
  return out;
}

std::optional<std::string> utf8_property(Display* d, unsigned long w, Atom property, Atom utf8) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  const int rc = XGetWindowProperty(d, w, property, 0, 1 << 16, False, utf8, &actual, &format, &count, &after, &data);
  const XPtr<unsigned char> owned(data);
  if (rc == Success && data && actual == utf8 && format == 8) {
    out.emplace(reinterpret_cast<char*>(data), count);
  }
  return out;
}

std::string legacy_title(Display* d, unsigned long w) {
  XTextProperty property{};
  if (!XGetWMName(d, w, &property)) return "";
  const XPtr<unsigned char> value(property.value);
  if (!value) return "";
  std::string title;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && list && count > 0 && list[0]) {
    title = list[0];
  } else {
    title.assign(reinterpret_cast<char*>(property.value), property.nitems);
  }
  if (list) XFreeStringList(list);
  return title;
}

constexpr unsigned long kAllDesktops = 0xFFFFFFFF;

}  // namespace

struct X11WindowSource::Atoms {
  explicit Atoms(Display* d) {
    auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    client_list_stacking = atom("_NET_CLIENT_LIST_STACKING");
    client_list = atom("_NET_CLIENT_LIST");
    active_window = atom("_NET_ACTIVE_WINDOW");
    wm_name = atom("_NET_WM_NAME");
    utf8_string = atom("UTF8_STRING");
    window_type = atom("_NET_WM_WINDOW_TYPE");
    type_normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    type_dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    for (const char* name : {"_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_TOOLBAR",
                             "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",
                             "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                             "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                             "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"}) {
      other_types.insert(atom(name));
    }
    wm_state = atom("_NET_WM_STATE");
    state_hidden = atom("_NET_WM_STATE_HIDDEN");
    wm_desktop = atom("_NET_WM_DESKTOP");
    current_desktop = atom("_NET_CURRENT_DESKTOP");
  }
  Atom client_list_stacking, client_list, active_window, wm_name, utf8_string;
  Atom window_type, type_normal, type_dialog;
  std::set<Atom> other_types;
  Atom wm_state, state_hidden, wm_desktop, current_desktop;
};

// Lets the GLib main loop wake up for our connection's events. Xlib reads
// events into its own queue during other requests, so the queue is checked
// as well as the socket.
struct X11WindowSource::EventSource {
  GSource base;
  GPollFD poll;
  X11WindowSource* owner;
};

X11WindowSource::X11WindowSource(const char* display_name) {
  connection_.reset(XOpenDisplay(display_name));
  display_ = connection_.get();
  if (!display_) return;
  own_displays().insert(display_);
  XErrorHandler previous = XSetErrorHandler(ignore_own_errors);
  if (previous != ignore_own_errors) previous_error_handler = previous;
  root_ = DefaultRootWindow(display_);
  atoms_ = std::make_unique<Atoms>(display_);
  XSelectInput(display_, root_, PropertyChangeMask);

  static GSourceFuncs funcs = {
      [](GSource* s, gint* timeout) -> gboolean {
        *timeout = -1;
        return XPending(reinterpret_cast<EventSource*>(s)->owner->display_) > 0;
      },
      [](GSource* s) -> gboolean {
        auto* source = reinterpret_cast<EventSource*>(s);
        return (source->poll.revents & G_IO_IN) || XPending(source->owner->display_) > 0;
      },
      [](GSource* s, GSourceFunc, gpointer) -> gboolean {
        reinterpret_cast<EventSource*>(s)->owner->handle_events();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  source_.reset(g_source_new(&funcs, sizeof(EventSource)));
  auto* source = reinterpret_cast<EventSource*>(source_.get());
  source->owner = this;
  source->poll.fd = ConnectionNumber(display_);
  source->poll.events = G_IO_IN;
  g_source_add_poll(source_.get(), &source->poll);
  g_source_attach(source_.get(), nullptr);
}

void X11WindowSource::OwnDisplayCloser::operator()(Display* d) const {
  XCloseDisplay(d);
  own_displays().erase(d);
}

X11WindowSource::~X11WindowSource() = default;

SourceWindow X11WindowSource::describe(unsigned long window, long current_desktop) {
  SourceWindow c;
  c.handle = window;
  const auto& a = *atoms_;
  c.claims = read_window_claims(display_, window);

  auto title = utf8_property(display_, window, a.wm_name, a.utf8_string);
  c.title = title ? *title : legacy_title(display_, window);

  // The first type we know decides; a window without one is a normal window.
  auto types = cardinals(display_, window, a.window_type, XA_ATOM);
  c.ordinary = types.empty();
  for (auto type : types) {
    if (type == a.type_normal || type == a.type_dialog) {
      c.ordinary = true;
      break;
    }
    if (a.other_types.contains(type)) break;
  }

  XWindowAttributes attributes{};
  bool viewable = XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  auto states = cardinals(display_, window, a.wm_state, XA_ATOM);
  bool hidden = std::ranges::find(states, a.state_hidden) != states.end();
  auto desktop = cardinals(display_, window, a.wm_desktop, XA_CARDINAL);
  bool here = desktop.empty() || current_desktop < 0 || desktop[0] == kAllDesktops ||
              desktop[0] == static_cast<unsigned long>(current_desktop);
  c.on_screen = viewable && !hidden && here;
  return c;
}

long X11WindowSource::current_desktop() {
  auto current = cardinals(display_, root_, atoms_->current_desktop, XA_CARDINAL);
  return current.empty() ? -1 : static_cast<long>(current[0]);
}

std::vector<SourceWindow> X11WindowSource::windows() {
  std::vector<SourceWindow> out;
  if (!display_) return out;
  // Bottom to top; a window manager without a stacking list gives at least
  // its clients in the order they were mapped.
  auto windows = cardinals(display_, root_, atoms_->client_list_stacking, XA_WINDOW);
  if (windows.empty()) windows = cardinals(display_, root_, atoms_->client_list, XA_WINDOW);
  const long desktop = current_desktop();
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) out.push_back(describe(*it, desktop));
  return out;
}

std::optional<SourceWindow> X11WindowSource::active() {
  if (!display_) return std::nullopt;
  auto active = cardinals(display_, root_, atoms_->active_window, XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  return describe(active[0], current_desktop());
}

int X11WindowSource::window_owner_at(double x, double y) {
  if (!display_ || !std::isfinite(x) || !std::isfinite(y)) return 0;
  // The server's own answer to "which top-level window is here", in its
  // stacking order and with override-redirect menus and popups, which the
  // window manager's lists leave out.
  int inside_x = 0, inside_y = 0;
  ::Window toplevel = None;
  if (!XTranslateCoordinates(display_, root_, root_, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)),
                             &inside_x, &inside_y, &toplevel) ||
      toplevel == None) {
    return 0;
  }
  // A managed window sits inside its frame, which belongs to the window
  // manager; the frame's title bar and borders count as the client's.
  if (const ::Window client = client_window(display_, toplevel); client != None) {
    if (const int pid = read_window_claims(display_, client).pid) return pid;
  }
  return read_window_claims(display_, toplevel).pid;
}

bool X11WindowSource::activate(const SourceWindow& window) {
  if (!display_) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window.handle;
  event.xclient.message_type = atoms_->active_window;
  event.xclient.format = 32;
  // Source 2 (a pager, acting for the person) is honoured by window managers
  // that otherwise hold back focus requests from applications.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = 0;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
  return true;
}

void X11WindowSource::on_active_changed(std::function<void()> changed) { changed_ = std::move(changed); }

void X11WindowSource::handle_events() {
  bool active_changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == PropertyNotify && event.xproperty.window == root_ &&
        event.xproperty.atom == atoms_->active_window) {
      active_changed = true;
    }
  }
  // One report for a burst of changes, about where focus ended up.
  if (active_changed && changed_) changed_();
}

}  // namespace vesk::linux_ui
