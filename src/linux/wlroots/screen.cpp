#include "linux/wlroots/screen.h"

#include <glib.h>
#include <pixman.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "linux/wlroots/connection.h"
#include "linux/wlroots/windows.h"
#include "linux/app_matcher.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace vesk::linux_ui {

using namespace vesk::platform;

namespace {

// The 32-bit shared-memory layouts a compositor may hand us. The first two
// are already blue, green, red, unused in memory; the others swap red and blue.
bool is_bgrx(std::uint32_t format) { return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888; }
bool is_rgbx(std::uint32_t format) { return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888; }

struct Mapping {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  ~Mapping() {
    if (data != MAP_FAILED) munmap(data, size);
  }
};

// The app id of each window, by the same rules as on X11; windows that name
// no installed app belong to the app of another window of their process
// (dialogs and helpers that set an app id of their own).
std::vector<std::string> app_ids(const std::vector<WlrWindow>& windows) {
  std::vector<std::string> ids;
  std::unordered_map<int, std::string> of_process;
  for (const auto& w : windows) {
    WindowClaims claims;
    claims.pid = w.pid;
    claims.instance = w.instance.empty() ? w.app_id : w.instance;
    claims.klass = w.app_id;
    claims.gtk_app_id = w.instance.empty() ? w.app_id : std::string();
    std::optional<MatchedApp> app = WindowAppMatcher::shared().match(claims);
    ids.push_back(app ? app->id : std::string());
    if (app && w.pid > 0) of_process.try_emplace(w.pid, app->id);
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!ids[i].empty() || windows[i].pid <= 0) continue;
    if (auto it = of_process.find(windows[i].pid); it != of_process.end()) ids[i] = it->second;
  }
  return ids;
}

bool any_blocked(const std::vector<WlrWindow>& windows, const std::set<std::string>& blocked) {
  for (const auto& id : app_ids(windows))
    if (!id.empty() && blocked.contains(id)) return true;
  return false;
}

}  // namespace

std::vector<PixelRect> blocked_areas(const std::vector<std::vector<WlrWindow>>& listings, const WlrOutputArea& output,
                                     const std::set<std::string>& blocked, std::set<std::string>& apps) {
  pixman_region32_t hidden;
  pixman_region32_init(&hidden);
  for (const auto& windows : listings) {
    const std::vector<std::string> ids = app_ids(windows);
    pixman_region32_t region;
    pixman_region32_init(&region);
    // Bottom to top: a blocked window adds its rectangle, any other covers
    // what lies beneath it.
    for (std::size_t i = windows.size(); i-- > 0;) {
      const WlrWindow& w = windows[i];
      if (!w.visible || !w.rect || w.rect->width <= 0 || w.rect->height <= 0) continue;
      pixman_region32_t box;
      pixman_region32_init_rect(&box, w.rect->x, w.rect->y, static_cast<unsigned>(w.rect->width),
                                static_cast<unsigned>(w.rect->height));
      if (!ids[i].empty() && blocked.contains(ids[i])) {
        pixman_region32_union(&region, &region, &box);
        apps.insert(ids[i]);
      } else {
        pixman_region32_subtract(&region, &region, &box);
      }
      pixman_region32_fini(&box);
    }
    pixman_region32_union(&hidden, &hidden, &region);
    pixman_region32_fini(&region);
  }
  pixman_region32_intersect_rect(&hidden, &hidden, output.x, output.y, static_cast<unsigned>(output.logical_width),
                                 static_cast<unsigned>(output.logical_height));
  const double sx = output.logical_width > 0 ? double(output.pixel_width) / output.logical_width : 1;
  const double sy = output.logical_height > 0 ? double(output.pixel_height) / output.logical_height : 1;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&hidden, &n);
  std::vector<PixelRect> out;
  for (int i = 0; i < n; ++i) {
    const int x1 = static_cast<int>(std::floor((boxes[i].x1 - output.x) * sx));
    const int y1 = static_cast<int>(std::floor((boxes[i].y1 - output.y) * sy));
    const int x2 = std::min(output.pixel_width, static_cast<int>(std::ceil((boxes[i].x2 - output.x) * sx)));
    const int y2 = std::min(output.pixel_height, static_cast<int>(std::ceil((boxes[i].y2 - output.y) * sy)));
    if (x2 > x1 && y2 > y1) out.push_back({x1, y1, x2 - x1, y2 - y1});
  }
  pixman_region32_fini(&hidden);
  return out;
}

// --- One grab ------------------------------------------------------------------

struct WlrScreen::Grab {
  WlrScreen* owner = nullptr;
  zwlr_screencopy_frame_v1* frame = nullptr;
  wl_buffer* buffer = nullptr;
  std::shared_ptr<Mapping> memory;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
  GrabDone done;

  static void on_buffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format, std::uint32_t width,
                        std::uint32_t height, std::uint32_t stride) {
    auto* g = static_cast<Grab*>(data);
    if (g->buffer) return;  // one buffer is enough
    if ((!is_bgrx(format) && !is_rgbx(format)) || width == 0 || height == 0 || stride < width * 4) {
      g->owner->finish(g, std::nullopt);
      return;
    }
    g->format = format;
    g->width = width;
    g->height = height;
    g->stride = stride;
    const std::size_t size = std::size_t{stride} * height;
    const int fd = memfd_create("vesk-screencopy", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      if (fd >= 0) close(fd);
      g->owner->finish(g, std::nullopt);
      return;
    }
    g->memory = std::make_shared<Mapping>();
    g->memory->size = size;
    g->memory->data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (g->memory->data == MAP_FAILED) {
      close(fd);
      g->owner->finish(g, std::nullopt);
      return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(g->owner->c_->shm(), fd, static_cast<std::int32_t>(size));
    g->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                                          static_cast<std::int32_t>(stride), format);
    wl_shm_pool_destroy(pool);
    close(fd);
    zwlr_screencopy_frame_v1_copy(frame, g->buffer);
    g->owner->c_->flush();
  }

  static void on_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
    static_cast<Grab*>(data)->flags = flags;
  }

  static void on_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
    auto* g = static_cast<Grab*>(data);
    auto* base = static_cast<std::uint8_t*>(g->memory->data);
    if (is_rgbx(g->format)) {
      for (std::uint32_t y = 0; y < g->height; ++y) {
        std::uint8_t* p = base + std::size_t{y} * g->stride;
        for (std::uint32_t x = 0; x < g->width; ++x, p += 4) std::swap(p[0], p[2]);
      }
    }
    if (g->flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) {
      std::vector<std::uint8_t> row(g->stride);
      for (std::uint32_t top = 0, bottom = g->height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* a = base + std::size_t{top} * g->stride;
        std::uint8_t* b = base + std::size_t{bottom} * g->stride;
        std::memcpy(row.data(), a, g->stride);
        std::memcpy(a, b, g->stride);
        std::memcpy(b, row.data(), g->stride);
      }
    }
    Pixels pixels{static_cast<int>(g->width), static_cast<int>(g->height), g->stride, base, g->memory};
    g->owner->finish(g, std::move(pixels));
  }

  static void on_failed(void* data, zwlr_screencopy_frame_v1*) {
    auto* g = static_cast<Grab*>(data);
    g->owner->finish(g, std::nullopt);
  }

  static constexpr zwlr_screencopy_frame_v1_listener listener = {on_buffer, on_flags, on_ready, on_failed};

  ~Grab() {
    if (buffer) wl_buffer_destroy(buffer);
    if (frame) zwlr_screencopy_frame_v1_destroy(frame);
  }
};

// --- The screen -------------------------------------------------------------------

WlrScreen::WlrScreen(EventLoop& loop, std::shared_ptr<WlrConnection> connection,
                     std::shared_ptr<WlrWindowSource> windows)
    : loop_(loop), c_(std::move(connection)), windows_(std::move(windows)) {
  c_->on_lost([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) fail_all();
  });
}

WlrScreen::~WlrScreen() {
  *alive_ = false;
  grabs_.clear();
  c_->flush();
}

bool WlrScreen::capture_allowed() { return c_->screencopy() != nullptr; }

std::optional<Displays> WlrScreen::displays() {
  if (c_->dead()) return std::nullopt;
  Displays out;
  const std::string main_name = windows_ ? windows_->main_output() : std::string();
  DisplayId at_origin = 0;
  for (const WlrOutput* o : c_->outputs()) {
    const int w = o->has_logical ? o->logical_width : o->pixel_width / o->scale;
    const int h = o->has_logical ? o->logical_height : o->pixel_height / o->scale;
    if (w <= 0 || h <= 0) continue;
    out.list.push_back({o->global, double(w), double(h), double(o->x), double(o->y), 1.0});
    if (!main_name.empty() && o->name == main_name) out.main = o->global;
    if (o->x == 0 && o->y == 0) at_origin = o->global;
  }
  if (out.list.empty()) return std::nullopt;
  if (!out.main) out.main = at_origin ? at_origin : out.list.front().id;
  return out;
}

void WlrScreen::capture(DisplayId id, const std::set<std::string>& blocked, CaptureDone done) {
  const WlrOutput* output = c_->dead() ? nullptr : c_->output(static_cast<std::uint32_t>(id));
  if (!output || !c_->screencopy()) {
    loop_.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  const auto global = static_cast<std::uint32_t>(id);
  auto deliver = [done = std::move(done)](std::optional<Capture> c) mutable { done(std::move(c)); };
  if (blocked.empty()) {
    grab(global, [deliver = std::move(deliver)](std::optional<Pixels> pixels) mutable {
      if (!pixels) return deliver(std::nullopt);
      Capture capture;
      capture.pixels = std::move(*pixels);
      deliver(std::move(capture));
    });
    return;
  }
  if (!windows_) {
    // Nothing says where blocked apps' windows are: no picture at all.
    loop_.post([deliver = std::move(deliver)]() mutable { deliver(std::nullopt); });
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  windows_->refresh([this, alive, global, blocked, deliver = std::move(deliver)](WlrWindowSource::Listing before) mutable {
    if (!alive.lock() || !before) return deliver(std::nullopt);
    if (!windows_->has_rectangles()) {
      if (any_blocked(*before, blocked)) return deliver(std::nullopt);
      grab(global, [deliver = std::move(deliver)](std::optional<Pixels> pixels) mutable {
        if (!pixels) return deliver(std::nullopt);
        Capture capture;
        capture.pixels = std::move(*pixels);
        deliver(std::move(capture));
      });
      return;
    }
    grab(global, [this, alive, global, blocked, before = std::move(*before),
                  deliver = std::move(deliver)](std::optional<Pixels> pixels) mutable {
      if (!alive.lock() || !pixels) return deliver(std::nullopt);
      // The windows are read on both sides of the picture, and whatever
      // showed a blocked app at either moment is covered.
      windows_->refresh([this, alive, global, blocked, before = std::move(before), pixels = std::move(*pixels),
                         deliver = std::move(deliver)](WlrWindowSource::Listing after) mutable {
        if (!alive.lock() || !after) return deliver(std::nullopt);
        const WlrOutput* o = c_->output(global);
        if (!o) return deliver(std::nullopt);
        WlrOutputArea area{o->x, o->y, o->has_logical ? o->logical_width : pixels.width / o->scale,
                           o->has_logical ? o->logical_height : pixels.height / o->scale, pixels.width, pixels.height};
        Capture capture;
        capture.hidden = blocked_areas({before, *after}, area, blocked, capture.hidden_apps);
        capture.pixels = std::move(pixels);
        deliver(std::move(capture));
      });
    });
  });
}

void WlrScreen::grab(std::uint32_t output, GrabDone done) {
  const WlrOutput* o = c_->output(output);
  if (!o || c_->dead()) {
    loop_.post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  auto g = std::make_unique<Grab>();
  g->owner = this;
  g->done = std::move(done);
  // The pointer is drawn in by the compositor, where it really is.
  g->frame = zwlr_screencopy_manager_v1_capture_output(c_->screencopy(), 1, o->output);
  zwlr_screencopy_frame_v1_add_listener(g->frame, &Grab::listener, g.get());
  grabs_.push_back(std::move(g));
  c_->flush();
}

void WlrScreen::finish(Grab* grab, std::optional<Pixels> pixels) {
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [grab](const auto& g) { return g.get() == grab; });
  if (it == grabs_.end()) return;
  std::unique_ptr<Grab> owned = std::move(*it);
  grabs_.erase(it);
  GrabDone done = std::move(owned->done);
  owned.reset();  // the frame and buffer go; the pixels keep the memory
  c_->flush();
  done(std::move(pixels));
}

void WlrScreen::fail_all() {
  auto grabs = std::move(grabs_);
  grabs_.clear();
  for (auto& g : grabs) {
    GrabDone done = std::move(g->done);
    g.reset();
    done(std::nullopt);
  }
}

}  // namespace vesk::linux_ui
