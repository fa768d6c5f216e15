// Wall-clock timer of the host reports, on a steady clock.
#pragma once

#include <chrono>

namespace vexa::app {

class HostTimer {
 public:
  void start() { start_ = last_ = Clock::now(); }
  // Seconds since start(); also records this moment as the stop.
  double elapsedSeconds() {
    last_ = Clock::now();
    return std::chrono::duration<double>(last_ - start_).count();
  }
  // The same, doing nothing (and giving 0) unless `enabled`.
  void startIf(bool enabled) {
    if (enabled) start();
  }
  double elapsedSecondsIf(bool enabled) { return enabled ? elapsedSeconds() : 0.0; }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

}  // namespace vexa::app
