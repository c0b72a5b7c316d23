#pragma once
// An idle inhibitor that records every hold with the loop's (virtual) time,
// and that can be told to refuse.
#include <optional>
#include <string>
#include <vector>

#include "base/loop.h"
#include "platform/power.h"

namespace vesk::testing {

class FakePower final : public platform::Power {
 public:
  explicit FakePower(const EventLoop& loop) : loop_(loop) {}

  bool refuse = false;

  struct Hold {
    platform::InhibitId id = 0;
    std::string reason;
    TimePoint taken{};
    std::optional<TimePoint> released;
  };
  std::vector<Hold> holds;  // every hold taken, in order
  int refused = 0;          // inhibit() calls that failed

  std::optional<platform::InhibitId> inhibit(const std::string& reason) override {
    if (refuse) {
      ++refused;
      return std::nullopt;
    }
    holds.push_back({next_id_, reason, loop_.now(), std::nullopt});
    return next_id_++;
  }
  void release(platform::InhibitId id) override {
    for (auto& h : holds) {
      if (h.id == id && !h.released) {
        h.released = loop_.now();
        return;
      }
    }
    ++unknown_releases;
  }
  int held() const {
    int n = 0;
    for (const auto& h : holds) n += h.released ? 0 : 1;
    return n;
  }
  int unknown_releases = 0;  // releases of ids never handed out, or twice

 private:
  const EventLoop& loop_;
  platform::InhibitId next_id_ = 1;
};

}  // namespace vesk::testing
