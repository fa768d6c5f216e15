// The timing lines of the single-thread decode and their totals.
#pragma once

namespace vexa::app {

class DecodeReport {
 public:
  explicit DecodeReport(bool info) : info_(info) {}

  // Counts one decode of an image; with -info prints its load, decode and transfer times.
  void add(double loadMs, double decodeMs, double exportMs);
  // Counts one decode of a 12-bit file on the CPU; with -info prints its decode and transfer
  // times.
  void addCpu(double decodeMs, double exportMs);
  // The summary of every decode counted; a run that decoded nothing reports zeros. The CPU
  // decodes have a line of their own, with -info only.
  void printSummary() const;

 private:
  bool info_;
  int decodes_ = 0;
  double total_ = 0;  // decode times, and with -info the transfers back too
  double decodeSum_ = 0;
  double minimum_ = 0;
  double maximum_ = 0;
  int cpuDecodes_ = 0;
  double cpuTotal_ = 0;  // decode and transfer times of the CPU decodes
};

}  // namespace vexa::app
