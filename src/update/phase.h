#pragma once
// The update phase; the name is what the page sees.
namespace vesk::update {

enum class Phase { Idle, Checking, Current, Available, Downloading, Ready, Failed };

constexpr const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Checking: return "checking";
    case Phase::Current: return "current";
    case Phase::Available: return "available";
    case Phase::Downloading: return "downloading";
    case Phase::Ready: return "ready";
    case Phase::Failed: return "failed";
  }
  return "idle";
}

}  // namespace vesk::update
