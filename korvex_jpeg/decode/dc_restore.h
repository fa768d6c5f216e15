// DC restore: turns the DC differences of the coefficient buffer into absolute DC values without
// following the DPCM chain block by block: per block position a prefix sum over the MCUs, per
// segment the sum at its start (the base), and per MCU its blocks' running sum minus that base.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gpu/hd.h"
#include "core/mem_space.h"
#include "korvex_jpeg/decode/decoder_geometry.h"

namespace vexa {

class Tracer;

// All DC arithmetic wraps modulo 2^16, as the 16-bit storage does.
VEXA_HD inline uint16_t addDc(uint16_t sum, int16_t value) {
  return static_cast<uint16_t>(sum + static_cast<uint16_t>(value));
}

// One component's rows of inclusive sums: row j holds, for MCU m, the sum of the DC differences
// of block j of MCUs 0 to m.
struct DcScanRows {
  const int16_t* rows;
  uint32_t blocks;   // blocks per MCU of the component
  uint32_t columns;  // row stride: N

  // The sum over the component's blocks of their rows at `mcu`.
  VEXA_HD uint16_t total(uint32_t mcu) const {
    uint16_t sum = 0;
    for (uint32_t j = 0; j < blocks; ++j) sum = addDc(sum, rows[uint64_t{j} * columns + mcu]);
    return sum;
  }
};

// One item per segment: the sum of all DC differences of the component before the segment, which
// every DC of the segment is restored relative to.
struct DcSumItem {
  DcScanRows scan;
  uint32_t mcusPerSegment;
  int16_t* bases;

  VEXA_HD void operator()(uint32_t segment) const {
    const uint16_t base = segment == 0 ? 0 : scan.total(segment * mcusPerSegment - 1);
    bases[segment] = static_cast<int16_t>(base);
  }
};

// One item per MCU: its blocks' absolute DC values, in place. `coefficients` points at slot 0 of
// the component's first block position.
struct DcRestoreItem {
  int16_t* coefficients;
  DcScanRows scan;
  const int16_t* bases;
  uint32_t mcusPerSegment;

  VEXA_HD void operator()(uint32_t mcu) const {
    uint16_t sum = mcu == 0 ? 0 : scan.total(mcu - 1);
    const uint16_t base = static_cast<uint16_t>(bases[mcu / mcusPerSegment]);
    for (uint32_t j = 0; j < scan.blocks; ++j) {
      int16_t& dc = coefficients[planeIndex(j, 0, scan.columns, mcu)];
      sum = addDc(sum, dc);
      dc = static_cast<int16_t>(static_cast<uint16_t>(sum - base));
    }
  }
};

using DCSumKernel = DcSumItem;
using DCRestoreKernel = DcRestoreItem;

class DcRestore {
 public:
  // The most blocks one component has in an MCU (the luma of 4:2:0): the scan rows are reused
  // from one component to the next.
  static constexpr uint32_t kMaxComponentBlocks = 4;

  // maxBlocks bounds the segment count, maxColumns the row length N.
  DcRestore(Tracer& trace, uint32_t maxBlocks, uint32_t maxColumns);

  // Turns the DC differences (slot 0) of every block into absolute DC values in place, the
  // predictor restarting at every segment of mcusPerSegment MCUs; components in frame order.
  // Coefficient (position p, slot z, MCU m) sits at planeIndex(p, z, columns, m). Raises
  // VEXA_INTERNAL_ERROR for sizes beyond the capacity or a component of more than
  // kMaxComponentBlocks blocks.
  void restore(int16_t* coefficients, uint32_t mcuCount, uint32_t columns, uint32_t mcusPerSegment,
               const McuDesc& frameLayout, uint32_t components);

  uint64_t allocatedBytes() const { return deviceBlock_.allocatedSize(); }
  // Frees the device block; VEXA_INTERNAL_ERROR if the runtime refuses.
  void releaseMemory() { deviceBlock_.release(); }

 private:
  uint32_t maxBlocks_;
  uint32_t maxColumns_;
  size_t scanScratchBytes_ = 0;

  MemBlock deviceBlock_{MemoryKind::kDevice};
  Region<int16_t> scanRows_;  // kMaxComponentBlocks rows of N values
  Region<int16_t> segmentBases_;
  Region<uint8_t> scanScratch_;
};

}  // namespace vexa
