#include "linux/x11/screen.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>  // XESetWireToError; it also defines min and max
#undef min
#undef max
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <pixman.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "linux/x11/ptr.h"
#include "linux/x11/window_apps.h"

namespace vesk::linux_ui {

using namespace vesk::platform;
namespace {

// --- Surviving errors -------------------------------------------------------
//
// Xlib reports protocol errors and lost connections through process-wide
// handlers whose defaults (and the toolkit's) end the process. Our
// connections instead swallow protocol errors through their per-display
// error conversion hooks, and an I/O error on one of them only marks it dead.

// The last protocol error seen on this thread's connection. Each of our
// connections is used by one thread only, so the error is that thread's.
thread_local int last_error = 0;

Bool swallow_error(Display*, XErrorEvent* event, xError*) {
  last_error = event->error_code;
  return False;  // do not pass it on to the process-wide handler
}

std::mutex& our_displays_mutex() {
  static std::mutex m;
  return m;
}
std::set<Display*>& our_displays() {
  static std::set<Display*> s;
  return s;
}
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
  {
    std::lock_guard lock(our_displays_mutex());
    // Returning hands over to the connection's own exit handler below.
    if (our_displays().contains(display)) return 0;
  }
  return previous_io_handler ? previous_io_handler(display) : 0;
}

void install_io_handler() {
  static std::once_flag once;
  std::call_once(once, [] { previous_io_handler = XSetIOErrorHandler(on_io_error); });
}

}  // namespace

class X11Connection {
 public:
  static std::unique_ptr<X11Connection> open(const std::string& name) {
    install_io_handler();
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display) return nullptr;
    return std::unique_ptr<X11Connection>(new X11Connection(display));
  }


  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  bool dead() const { return dead_.load(); }
  bool shm() const { return shm_; }
  bool randr() const { return randr_; }
  bool fixes() const { return pointer_image_; }
  bool xwayland() const { return xwayland_; }

 private:
  explicit X11Connection(Display* display) : owned_(display), display_(display) {
    {
      std::lock_guard lock(our_displays_mutex());
      our_displays().insert(display_);
    }
    XSetIOErrorExitHandler(display_, [](Display*, void* self) { static_cast<X11Connection*>(self)->dead_ = true; },
                           this);
    int major = 0, minor = 0, event_base = 0, error_base = 0, opcode = 0;
    Bool pixmaps = False;
    // Asked for by name first: libXext complains on stderr about a missing one.
    shm_ = XQueryExtension(display_, "MIT-SHM", &opcode, &event_base, &error_base) &&
           XShmQueryVersion(display_, &major, &minor, &pixmaps);
    randr_ = XRRQueryExtension(display_, &event_base, &error_base) &&
             XRRQueryVersion(display_, &major, &minor) && (major > 1 || minor >= 5);
    pointer_image_ = XFixesQueryExtension(display_, &event_base, &error_base) &&
                     XFixesQueryVersion(display_, &major, &minor) && major >= 1;
    xwayland_ = XQueryExtension(display_, "XWAYLAND", &opcode, &event_base, &error_base);
    // After the extensions, which install their own conversions for their
    // error codes: every code, core and extension, ends up swallowed.
    for (int code = 1; code < 256; ++code) XESetWireToError(display_, code, swallow_error);
  }

  // Closing a connection whose server is gone raises one more I/O error,
  // which must still find the display among ours: forget it only after.
  struct OurDisplayCloser {
    void operator()(Display* d) const {
      XCloseDisplay(d);
      std::lock_guard lock(our_displays_mutex());
      our_displays().erase(d);
    }
  };
  std::unique_ptr<Display, OurDisplayCloser> owned_;
  Display* display_;  // owned_, for Xlib calls
  std::atomic<bool> dead_{false};
  bool shm_ = false;
  bool randr_ = false;
  bool pointer_image_ = false;
  bool xwayland_ = false;
};

namespace {

// --- Shared-memory segments ---------------------------------------------------
//
// A captured picture stays in the segment the server wrote it into until the
// logic has encoded it; a few segments are kept and reused.

struct Segment {
  XShmSegmentInfo info{};
  std::size_t size = 0;
  bool attached = false;
  ~Segment() {
    if (info.shmaddr) shmdt(info.shmaddr);
  }
};

struct SegmentPool {
  static constexpr std::size_t kKept = 2;
  std::mutex mutex;
  std::vector<std::unique_ptr<Segment>> free;
  std::vector<std::unique_ptr<Segment>> to_detach;  // given back beyond kKept
  bool closed = false;                              // its connection is gone
};

std::unique_ptr<Segment> new_segment(X11Connection& c, std::size_t size) {
  auto segment = std::make_unique<Segment>();
  segment->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment->info.shmid < 0) return nullptr;
  void* addr = shmat(segment->info.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(segment->info.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->info.shmaddr = static_cast<char*>(addr);
  segment->info.readOnly = False;
  segment->size = size;
  last_error = 0;
  const bool sent = XShmAttach(c.display(), &segment->info);
  XSync(c.display(), False);
  // Marked for removal at once: the kernel frees it when both sides let go.
  shmctl(segment->info.shmid, IPC_RMID, nullptr);
  if (!sent || last_error || c.dead()) return nullptr;
  segment->attached = true;
  return segment;
}

}  // namespace

// --- The capture thread's work ------------------------------------------------

class X11Screen::Grabber {
 public:
  explicit Grabber(std::unique_ptr<X11Connection> connection)
      : c_(std::move(connection)), pool_(std::make_shared<SegmentPool>()), use_shm_(c_->shm()) {}

  ~Grabber() {
    std::lock_guard lock(pool_->mutex);
    pool_->closed = true;  // the server lets go of our segments as we leave
    pool_->free.clear();
    pool_->to_detach.clear();
  }

  X11Connection& connection() { return *c_; }

  std::optional<Capture> capture(const Job& job) {
    if (c_->dead()) return std::nullopt;
    Capture out;
    WindowWalk before;
    if (!job.blocked.empty()) walk(job.blocked, before);
    std::optional<Pixels> pixels = grab(job.area);
    if (!pixels || c_->dead()) return std::nullopt;
    out.pixels = std::move(*pixels);
    out.pointer = pointer(job.area);
    if (!job.blocked.empty()) {
      // The windows are read on both sides of the picture, and whatever
      // showed a blocked app at either moment is covered.
      WindowWalk after;
      walk(job.blocked, after);
      if (c_->dead()) return std::nullopt;
      pixman_region32_union(&before.region, &before.region, &after.region);
      before.apps.merge(after.apps);
      out.hidden = rects_within(before.region, job.area);
      out.hidden_apps = std::move(before.apps);
    }
    return out;
  }

 private:
  struct WindowWalk {
    pixman_region32_t region;
    std::set<std::string> apps;
    WindowWalk() { pixman_region32_init(&region); }
    ~WindowWalk() { pixman_region32_fini(&region); }
    WindowWalk(const WindowWalk&) = delete;
    WindowWalk& operator=(const WindowWalk&) = delete;
  };

  // The parts of the root window that show windows of blocked apps: the
  // top-level windows from bottom to top, each blocked one adding its
  // rectangle, each other one covering what lies beneath it.
  void walk(const std::set<std::string>& blocked, WindowWalk& out) {
    Display* d = c_->display();
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    const Status listed = XQueryTree(d, c_->root(), &root, &parent, &children, &count);
    const XPtr<Window> owned(children);
    if (!listed) return;

    struct Shown {
      pixman_box32_t box;
      std::string id;
      int pid;
    };
    std::vector<Shown> shown;
    std::unordered_map<Window, WindowClaims> still_there;
    for (unsigned int i = 0; i < count; ++i) {
      const Window w = children[i];
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.c_class == InputOnly) continue;
      WindowClaims claims;
      if (auto it = known_.find(w); it != known_.end()) {
        claims = it->second;
        still_there.emplace(w, std::move(it->second));
      } else {
        const Window client = a.override_redirect ? w : client_window(d, w);
        claims = read_window_claims(d, client ? client : w);
        // A frame whose client is not inside yet is looked at again next time.
        if (client) still_there.emplace(w, claims);
      }
      std::optional<MatchedApp> app = WindowAppMatcher::shared().match(claims);
      const int border = a.border_width;
      shown.push_back({{a.x, a.y, a.x + a.width + 2 * border, a.y + a.height + 2 * border},
                       app ? app->id : std::string(),
                       claims.pid});
    }
    known_ = std::move(still_there);

    // Popups and other windows that name no app belong to the app of other
    // windows of the same process.
    std::unordered_map<int, std::string> app_of_process;
    for (const auto& s : shown)
      if (!s.id.empty() && s.pid > 0) app_of_process.try_emplace(s.pid, s.id);
    for (auto& s : shown) {
      if (!s.id.empty() || s.pid <= 0) continue;
      if (auto it = app_of_process.find(s.pid); it != app_of_process.end()) s.id = it->second;
    }

    for (const auto& s : shown) {
      pixman_region32_t box;
      pixman_region32_init_rect(&box, s.box.x1, s.box.y1, static_cast<unsigned>(s.box.x2 - s.box.x1),
                                static_cast<unsigned>(s.box.y2 - s.box.y1));
      if (!s.id.empty() && blocked.contains(s.id)) {
        pixman_region32_union(&out.region, &out.region, &box);
        out.apps.insert(s.id);
      } else {
        pixman_region32_subtract(&out.region, &out.region, &box);
      }
      pixman_region32_fini(&box);
    }
  }

  static std::vector<PixelRect> rects_within(pixman_region32_t& region, const PixelRect& area) {
    pixman_region32_intersect_rect(&region, &region, area.x, area.y, static_cast<unsigned>(area.width),
                                   static_cast<unsigned>(area.height));
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&region, &n);
    std::vector<PixelRect> out;
    for (int i = 0; i < n; ++i)
      out.push_back({boxes[i].x1 - area.x, boxes[i].y1 - area.y, boxes[i].x2 - boxes[i].x1, boxes[i].y2 - boxes[i].y1});
    return out;
  }

  std::optional<Pixels> grab(const PixelRect& area) {
    if (use_shm_) {
      if (auto p = grab_shared(area)) return p;
      if (c_->dead()) return std::nullopt;
      // The server refused shared memory (another host or namespace): from
      // now on this connection reads pictures through the socket.
      use_shm_ = false;
    }
    return grab_plain(area);
  }

  std::optional<Pixels> grab_shared(const PixelRect& area) {
    Display* d = c_->display();
    const int screen = DefaultScreen(d);
    ImagePtr image(XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr, nullptr,
                                   area.width, area.height));
    if (!image) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * area.height;
    std::unique_ptr<Segment> segment = take_segment(size);
    if (!segment) return std::nullopt;
    // The segment is not Xlib's to free: the image lets go of it before it
    // is destroyed, on every way out.
    struct Unlink {
      XImage* image;
      ~Unlink() { image->data = nullptr; }
    } unlink{image.get()};
    image->data = segment->info.shmaddr;
    image->obdata = reinterpret_cast<char*>(&segment->info);
    last_error = 0;
    const bool ok = XShmGetImage(d, c_->root(), image.get(), area.x, area.y, AllPlanes) && !last_error && !c_->dead();
    std::optional<Pixels> out;
    if (ok && is_bgrx(image.get())) {
      out = Pixels{area.width, area.height, static_cast<std::size_t>(image->bytes_per_line),
                   reinterpret_cast<std::uint8_t*>(segment->info.shmaddr), lease(std::move(segment))};
    } else if (ok) {
      out = convert(image.get());
      give_back(std::move(segment));
    } else {
      give_back(std::move(segment));
    }
    return out;
  }

  std::optional<Pixels> grab_plain(const PixelRect& area) {
    last_error = 0;
    ImagePtr image(XGetImage(c_->display(), c_->root(), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap));
    if (!image || last_error || c_->dead()) return std::nullopt;
    if (!is_bgrx(image.get())) return convert(image.get());
    auto* data = reinterpret_cast<std::uint8_t*>(image->data);
    const auto stride = static_cast<std::size_t>(image->bytes_per_line);
    // The picture keeps the image alive until the logic lets go of it.
    return Pixels{area.width, area.height, stride, data, std::shared_ptr<XImage>(std::move(image))};
  }

  static bool is_bgrx(const XImage* image) {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
           image->green_mask == 0xff00 && image->blue_mask == 0xff && image->bytes_per_line % 4 == 0;
  }

  // Any other true-colour layout (16-bit, 30-bit, big-endian servers),
  // pixel by pixel.
  static std::optional<Pixels> convert(XImage* image) {
    if (!image->red_mask || !image->green_mask || !image->blue_mask) return std::nullopt;
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
      const int shift = __builtin_ctzl(mask);
      const unsigned long max = mask >> shift;
      return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / max);
    };
    auto buffer = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(image->width) * image->height);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        (*buffer)[static_cast<std::size_t>(y) * image->width + x] =
            (channel(p, image->red_mask) << 16) | (channel(p, image->green_mask) << 8) | channel(p, image->blue_mask);
      }
    }
    return Pixels{image->width, image->height, static_cast<std::size_t>(image->width) * 4,
                  reinterpret_cast<std::uint8_t*>(buffer->data()), buffer};
  }

  std::optional<PointerImage> pointer(const PixelRect& area) {
    if (!c_->fixes()) return std::nullopt;
    const XPtr<XFixesCursorImage> cursor(XFixesGetCursorImage(c_->display()));
    if (!cursor) return std::nullopt;
    PointerImage out;
    out.x = cursor->x - cursor->xhot - area.x;
    out.y = cursor->y - cursor->yhot - area.y;
    out.width = cursor->width;
    out.height = cursor->height;
    // XFixes hands 32-bit premultiplied ARGB in unsigned longs.
    out.argb.assign(cursor->pixels, cursor->pixels + static_cast<std::size_t>(cursor->width) * cursor->height);
    const bool visible = out.width > 0 && out.height > 0 && out.x < area.width && out.y < area.height &&
                         out.x + out.width > 0 && out.y + out.height > 0;
    if (!visible) return std::nullopt;
    return out;
  }

  std::unique_ptr<Segment> take_segment(std::size_t size) {
    std::vector<std::unique_ptr<Segment>> detach;
    std::unique_ptr<Segment> found;
    {
      std::lock_guard lock(pool_->mutex);
      detach = std::move(pool_->to_detach);
      pool_->to_detach.clear();
      for (auto it = pool_->free.begin(); it != pool_->free.end(); ++it) {
        if ((*it)->size >= size) {
          found = std::move(*it);
          pool_->free.erase(it);
          break;
        }
      }
    }
    for (auto& s : detach) XShmDetach(c_->display(), &s->info);
    return found ? std::move(found) : new_segment(*c_, size);
  }

  void give_back(std::unique_ptr<Segment> segment) { return_segment(pool_, std::move(segment)); }

  // Runs on whichever thread lets go of the picture: no Xlib calls here.
  static void return_segment(const std::shared_ptr<SegmentPool>& pool, std::unique_ptr<Segment> segment) {
    std::lock_guard lock(pool->mutex);
    if (pool->closed) return;  // freed here; the server already let go
    if (pool->free.size() < SegmentPool::kKept) pool->free.push_back(std::move(segment));
    else pool->to_detach.push_back(std::move(segment));
  }

  std::shared_ptr<void> lease(std::unique_ptr<Segment> segment) {
    Segment* raw = segment.release();
    return std::shared_ptr<void>(raw, [pool = pool_](void* s) {
      return_segment(pool, std::unique_ptr<Segment>(static_cast<Segment*>(s)));
    });
  }

  std::unique_ptr<X11Connection> c_;
  std::shared_ptr<SegmentPool> pool_;
  bool use_shm_;
  // What the top-level windows said about themselves, by window, for as long
  // as they stay.
  std::unordered_map<Window, WindowClaims> known_;
};

// --- The screen -----------------------------------------------------------------

X11Screen::X11Screen(EventLoop& loop, std::string display_name)
    : loop_(loop), display_name_(std::move(display_name)) {
  install_io_handler();
  worker_ = std::thread([this] { run_worker(); });
}

X11Screen::~X11Screen() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  {
    // A capture stuck on a server that stopped answering ends here.
    std::lock_guard lock(fd_mutex_);
    if (worker_fd_ >= 0) shutdown(worker_fd_, SHUT_RDWR);
  }
  wake_.notify_all();
  worker_.join();
}

X11Connection* X11Screen::query_connection() {
  if (query_ && query_->dead()) query_.reset();
  if (!query_) query_ = X11Connection::open(display_name_);
  return query_.get();
}

bool X11Screen::capture_allowed() {
  X11Connection* c = query_connection();
  return c && !c->xwayland();
}

std::optional<Displays> X11Screen::displays() {
  X11Connection* c = query_connection();
  if (!c) return std::nullopt;
  Display* d = c->display();
  const double scale = x11_desktop_scale();
  Displays out;
  std::map<DisplayId, PixelRect> areas;
  auto add = [&](DisplayId id, PixelRect area) {
    out.list.push_back({id, area.width / scale, area.height / scale, static_cast<double>(area.x),
                        static_cast<double>(area.y), scale});
    areas[id] = area;
  };

  int count = 0;
  XRRMonitorInfo* monitors = c->randr() ? XRRGetMonitors(d, c->root(), True, &count) : nullptr;
  if (c->dead()) {
    if (monitors) XRRFreeMonitors(monitors);
    return std::nullopt;
  }
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    add(m.name, {m.x, m.y, m.width, m.height});
    if (m.primary) out.main = m.name;
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (out.list.empty()) {
    // No RandR monitors: the whole screen is the one display.
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(d, c->root(), &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    add(1, {0, 0, static_cast<int>(width), static_cast<int>(height)});
    out.main = 1;
  }
  areas_ = std::move(areas);
  return out;
}

void X11Screen::capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) {
  auto it = areas_.find(id);
  if (it == areas_.end() || it->second.width <= 0 || it->second.height <= 0) {
    loop_.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({it->second, blocked, std::move(done)});
  }
  wake_.notify_one();
}

void X11Screen::run_worker() {
  std::unique_ptr<Grabber> grabber;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (grabber && grabber->connection().dead()) {
      std::lock_guard lock(fd_mutex_);
      worker_fd_ = -1;
      grabber.reset();
    }
    if (!grabber) {
      if (auto c = X11Connection::open(display_name_)) {
        std::lock_guard lock(fd_mutex_);
        worker_fd_ = ConnectionNumber(c->display());
        grabber = std::make_unique<Grabber>(std::move(c));
      }
    }
    std::optional<Capture> result;
    Window root = None;
    int root_x = 0, root_y = 0;
    unsigned int root_width = 0, root_height = 0, border = 0, depth = 0;
    if (grabber && XGetGeometry(grabber->connection().display(), grabber->connection().root(), &root, &root_x,
                                &root_y, &root_width, &root_height, &border, &depth)) {
      // Never outside the root window: the server would refuse the request.
      PixelRect& a = job.area;
      const int x1 = std::min(a.x + a.width, static_cast<int>(root_width));
      const int y1 = std::min(a.y + a.height, static_cast<int>(root_height));
      a.x = std::max(a.x, 0);
      a.y = std::max(a.y, 0);
      a.width = x1 - a.x;
      a.height = y1 - a.y;
      if (a.width > 0 && a.height > 0) result = grabber->capture(job);
    }
    loop_.post_from_any_thread(
        [done = std::move(job.done), result = std::move(result)]() mutable { done(std::move(result)); });
  }
  std::lock_guard lock(fd_mutex_);
  worker_fd_ = -1;
  grabber.reset();
}

double x11_desktop_scale() {
  const char* value = std::getenv("GDK_SCALE");
  if (!value || !*value) return 1;
  char* end = nullptr;
  const long scale = std::strtol(value, &end, 10);
  return (*end == '\0' && scale >= 1 && scale <= 8) ? static_cast<double>(scale) : 1;
}

}  // namespace vesk::linux_ui
