#include "linux/gnome/screen.h"

#include <utility>

#include "linux/pipewire/video_stream.h"

namespace vesk::linux_ui {

struct GnomeScreen::Pending {
  std::string connector;
  CaptureDone done;
  std::uint64_t frame_wait = 0;
  TimerId quiet_timer = 0;
  bool finished = false;
};

GnomeScreen::GnomeScreen(EventLoop& loop, GnomeRemoteSession& session) : loop_(loop), session_(session) {}

GnomeScreen::~GnomeScreen() = default;

std::optional<Displays> GnomeScreen::displays() {
  const auto monitors = session_.monitors();
  if (!monitors) return std::nullopt;
  Displays displays;
  for (const auto& m : *monitors) {
    displays.list.push_back(m.info);
    if (m.primary) displays.main = m.info.id;
  }
  return displays;
}

void GnomeScreen::capture(DisplayId id, const std::set<std::string>&, CaptureDone done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  if (const auto monitors = session_.monitors()) {
    for (const auto& m : *monitors) {
      if (m.info.id == id) pending->connector = m.connector;
    }
  }
  if (pending->connector.empty()) {
    loop_.post([pending] { pending->done(std::nullopt); });
    return;
  }
  std::weak_ptr<int> alive = alive_;
  session_.open([this, alive, pending](bool ok) {
    if (!alive.lock()) return;
    if (!ok) return pending->done(std::nullopt);
    try_take(pending);
  });
}

// Runs whenever something may have changed for a waiting capture: the
// session opened, a frame came, the quiet period ran out, or the session
// failed (then there is no stream any more).
void GnomeScreen::try_take(std::shared_ptr<Pending> pending) {
  if (pending->finished) return;
  if (pending->frame_wait) session_.cancel_frame_wait(std::exchange(pending->frame_wait, 0));
  if (pending->quiet_timer) loop_.cancel(std::exchange(pending->quiet_timer, 0));

  VideoStream* stream = session_.stream(pending->connector);
  if (!stream) {
    pending->finished = true;
    return pending->done(std::nullopt);
  }
  session_.touch();
  const TimePoint now = loop_.now();
  const TimePoint input = session_.last_input();
  const TimePoint frame = session_.last_frame(pending->connector);
  const bool have_frame = stream->frames() > 0;
  const bool settled = have_frame && (frame >= input || now - input >= kQuietAfterInput);
  if (settled) {
    std::optional<Pixels> pixels = stream->copy_latest();
    pending->finished = true;
    if (!pixels) return pending->done(std::nullopt);
    Capture capture;
    capture.pixels = std::move(*pixels);
    // The pointer is drawn into the cast; windows cannot be told apart.
    return pending->done(std::move(capture));
  }

  std::weak_ptr<int> alive = alive_;
  pending->frame_wait = session_.on_next_frame([this, alive, pending] {
    if (alive.lock()) try_take(pending);
  });
  if (have_frame) {
    pending->quiet_timer = loop_.schedule(input + kQuietAfterInput - now, [this, alive, pending] {
      if (!alive.lock()) return;
      pending->quiet_timer = 0;
      try_take(pending);
    });
  }
}

}  // namespace vesk::linux_ui
