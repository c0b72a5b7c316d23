#pragma once
// An in-memory screen: displays, a permission switch, and captures that the
// test answers when it likes (or that answer themselves on the next turn of
// the loop, as the real screen does).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/loop.h"
#include "platform/screen.h"

namespace vesk::testing {

// A picture filled with one xRGB colour, owning its pixels.
inline platform::Pixels solid_pixels(int width, int height, std::uint32_t xrgb) {
  auto buffer = std::make_shared<std::vector<std::uint32_t>>(
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height), xrgb);
  platform::Pixels p;
  p.width = width;
  p.height = height;
  p.stride = static_cast<std::size_t>(width) * 4;
  p.data = reinterpret_cast<std::uint8_t*>(buffer->data());
  p.owner = buffer;
  return p;
}

inline void fill_rect(platform::Pixels& p, int x, int y, int w, int h, std::uint32_t xrgb) {
  for (int row = y; row < y + h; ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(p.data + static_cast<std::size_t>(row) * p.stride);
    for (int col = x; col < x + w; ++col) line[col] = xrgb;
  }
}

class FakeScreen : public platform::Screen {
 public:
  explicit FakeScreen(EventLoop& loop) : loop_(loop) {}

  // --- What the desktop shows ---
  bool allowed = true;
  // Whether captures can paint over single windows (X11 and sway can, GNOME
  // cannot).
  bool cuts_out = true;
  std::optional<platform::Displays> shown = platform::Displays{{{1, 1280, 800}}, 1};
  // Answer every capture on the next turn of the loop with a copy of this;
  // when unset, captures wait for answer().
  std::optional<platform::Capture> auto_answer;

  // --- What was asked ---
  struct Request {
    platform::DisplayId id;
    std::set<std::string> blocked;
    CaptureDone done;
  };
  std::vector<Request> requests;

  // Answers the oldest capture still waiting, on the next turn of the loop.
  void answer(std::optional<platform::Capture> capture) {
    for (auto& r : requests) {
      if (!r.done) continue;
      loop_.post([done = std::move(r.done), capture = std::move(capture)]() mutable { done(std::move(capture)); });
      r.done = nullptr;
      return;
    }
  }

  bool capture_allowed() override { return allowed; }
  bool cuts_out_windows() const override { return cuts_out; }
  std::optional<platform::Displays> displays() override { return shown; }
  void capture(platform::DisplayId id, const std::set<std::string>& blocked, CaptureDone done) override {
    if (auto_answer) {
      requests.push_back({id, blocked, nullptr});
      loop_.post([done = std::move(done), capture = copy(*auto_answer)]() mutable { done(std::move(capture)); });
      return;
    }
    requests.push_back({id, blocked, std::move(done)});
  }

  // A capture whose pixels are a private copy, so that painting one answer
  // leaves the template untouched.
  static platform::Capture copy(const platform::Capture& c) {
    platform::Capture out = c;
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(c.pixels.stride * static_cast<std::size_t>(c.pixels.height));
    if (c.pixels.data) std::copy(c.pixels.data, c.pixels.data + buffer->size(), buffer->begin());
    out.pixels.data = buffer->data();
    out.pixels.owner = buffer;
    return out;
  }

 private:
  EventLoop& loop_;
};

}  // namespace vesk::testing
