#include "korvex_jpeg/decode/dc_restore.h"

#include "core/exception.h"
#include "core/gpu/launch.h"
#include "core/gpu_call.h"
#include "core/trace.h"

namespace vexa {

DcRestore::DcRestore(Tracer& trace, uint32_t maxBlocks, uint32_t maxColumns)
    : maxBlocks_(maxBlocks), maxColumns_(maxColumns) {
  scanScratchBytes_ = gpu::backend().inclusiveScanScratchBytes(maxColumns);
  scanRows_ = declareRegion<int16_t>(deviceBlock_, uint64_t{kMaxComponentBlocks} * maxColumns);
  segmentBases_ = declareRegion<int16_t>(deviceBlock_, maxBlocks);
  scanScratch_ = declareRegion<uint8_t>(deviceBlock_, scanScratchBytes_);
  allocateTraced(deviceBlock_, trace);
}

void DcRestore::restore(int16_t* coefficients, uint32_t mcuCount, uint32_t columns,
                        uint32_t mcusPerSegment, const McuDesc& frameLayout, uint32_t components) {
  if (columns > maxColumns_ || mcuCount > columns || mcusPerSegment == 0 || components > 4) {
    VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  const uint32_t segments = mcuCount / mcusPerSegment + (mcuCount % mcusPerSegment != 0 ? 1 : 0);
  if (segments > maxBlocks_) VEXA_THROW(VEXA_INTERNAL_ERROR);
  for (uint32_t c = 0; c < components; ++c) {
    if (frameLayout.blocksPerMcu[c] > kMaxComponentBlocks) VEXA_THROW(VEXA_INTERNAL_ERROR);
  }
  if (mcuCount == 0) return;
  int16_t* rows = scanRows_.address();
  int16_t* bases = segmentBases_.address();

  // The rows and bases are reused by every component: stream order keeps them apart.
  for (uint32_t c = 0; c < components; ++c) {
    const uint32_t blocks = frameLayout.blocksPerMcu[c];
    if (blocks == 0) continue;
    int16_t* planes = coefficients + planeIndex(frameLayout.firstBlock[c], 0, columns, 0);
    for (uint32_t j = 0; j < blocks; ++j) {
      VEXA_GPU_CALL(VEXA_EXECUTION_FAILURE, inclusiveScan, planes + planeIndex(j, 0, columns, 0),
                    rows + uint64_t{j} * columns, mcuCount, scanScratch_.address(),
                    scanScratchBytes_);
    }
    const DcScanRows scan{rows, blocks, columns};
    gpu::launch("DPCM", segments, DCSumKernel{scan, mcusPerSegment, bases});
    gpu::launch("DPCM", mcuCount, DCRestoreKernel{planes, scan, bases, mcusPerSegment});
  }
}

}  // namespace vexa
