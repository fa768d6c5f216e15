/*
 * Accumulates the single-thread decode timings and prints them, printing per image only with
 * -info. add keeps the count, sum, minimum and maximum of the decode times, and its first call
 * seeds the minimum and maximum. addCpu counts CPU decodes separately. printSummary reads all of
 * these once the decodes are done.
 */
#include "app/decode_report.h"

#include <algorithm>
#include <cstdio>

#include "app/report_rates.h"

namespace vexa::app {
namespace {

double framesPerSecond(int images, double milliseconds) {
  // ratePerSecond is given seconds, so 500 ms reach it as 0.5.
  return ratePerSecond(images, milliseconds / 1000);
}

}  // namespace

void DecodeReport::add(double loadMs, double decodeMs, double exportMs) {
  minimum_ = decodes_ == 0 ? decodeMs : std::min(minimum_, decodeMs);
  maximum_ = decodes_ == 0 ? decodeMs : std::max(maximum_, decodeMs);
  ++decodes_;
  total_ += decodeMs;
  decodeSum_ += decodeMs;
  if (!info_) return;
  // Only with -info does total_ include the transfer back, so the two summary forms total
  // different things.
  total_ += exportMs;
  std::printf("JFIF load time from HDD to CPU memory = %.2f ms\n", loadMs);
  std::printf("Decode time (includes host-to-device transfer) = %.2f ms\n", decodeMs);
  std::printf("Device-To-Host transfer = %.2f ms\n\n", exportMs);
}

void DecodeReport::addCpu(double decodeMs, double exportMs) {
  ++cpuDecodes_;
  if (!info_) return;
  // cpuTotal_ grows only with -info, the only case in which the summary prints it.
  cpuTotal_ += decodeMs + exportMs;
  std::printf("Decode time (includes host-to-device transfer) = %.2f ms\n", decodeMs);
  std::printf("Device-To-Host transfer = %.2f ms\n\n", exportMs);
}

void DecodeReport::printSummary() const {
  if (cpuDecodes_ > 0 && info_) {
    std::printf("Total time for all images = %.2f ms (without HDD I/O)\n", cpuTotal_);
  }
  // A run of CPU decodes alone stops after its own line, and without -info it prints nothing at
  // all.
  if (cpuDecodes_ > 0 && decodes_ == 0) return;
  if (info_) {
    std::printf("Total time for %d images = %.2f ms (without HDD I/O)\n", decodes_, total_);
    std::printf(
        "Process time excluding device-to-host transfer: average = %.3f ms (%.0f FPS), min = "
        "%.3f ms, max = %.3f ms\n",
        meanOf(decodeSum_, decodes_), framesPerSecond(decodes_, decodeSum_), minimum_, maximum_);
  } else {
    std::printf(
        "Process time for %d images without HDD I/O and excluding device-to-host transfer = %.2f "
        "ms; %.0f FPS\n",
        decodes_, total_, framesPerSecond(decodes_, total_));
  }
}

}  // namespace vexa::app
