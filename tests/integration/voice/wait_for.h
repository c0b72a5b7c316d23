#pragma once
// Polls `done` until it holds or `seconds` pass: capture and playback run on
// the sound server connection's thread and set flags; nothing needs the main
// loop here.
#include <chrono>
#include <thread>

namespace vesk::linux_ui {

template <typename F>
bool wait_for(F done, int seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

}  // namespace vesk::linux_ui
