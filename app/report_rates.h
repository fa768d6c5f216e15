// Rates and means of the timing reports. A run that processed nothing, or faster than the timer
// resolves, reports 0 rather than NaN or infinity.
#pragma once

namespace vexa::app {

// `amount` per second over `seconds`.
inline double ratePerSecond(double amount, double seconds) {
  return seconds > 0 ? amount / seconds : 0.0;
}

inline double meanOf(double sum, double count) { return count > 0 ? sum / count : 0.0; }

}  // namespace vexa::app
