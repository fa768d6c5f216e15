// What the rest of the library calls of the fused host stages: each entry runs the process's copy
// of their code (core/gpu/host_isa.h). Built once, for the baseline instruction set.
#include "core/gpu/host_isa.h"
#include "korvex_jpeg/decode/idct_math.h"
#include "korvex_jpeg/host/fused_interval_encode.h"
#include "korvex_jpeg/host/fused_segment_decode.h"

namespace vexa {

void encodeIntervalsOnHost(const FusedEncodeJob& job) {
#if defined(VEXA_HOST_ISA_X86_64_V3)
  if (gpu::hostIsa() == gpu::HostIsa::kX86_64_v3) return fused::x86_64_v3::encodeIntervals(job);
#endif
  fused::baseline::encodeIntervals(job);
}

void joinIntervalsOnHost(const FusedEncodeJob& job) {
#if defined(VEXA_HOST_ISA_X86_64_V3)
  if (gpu::hostIsa() == gpu::HostIsa::kX86_64_v3) return fused::x86_64_v3::joinIntervals(job);
#endif
  fused::baseline::joinIntervals(job);
}

void FusedSegmentDecode::operator()(uint32_t segment) const {
#if defined(VEXA_HOST_ISA_X86_64_V3)
  if (gpu::hostIsa() == gpu::HostIsa::kX86_64_v3) {
    return fused::x86_64_v3::decodeSegment(*this, segment);
  }
#endif
  fused::baseline::decodeSegment(*this, segment);
}

void naturalOrderQuant(const quantState_t& state, float (&natural)[4][64]) {
  for (uint32_t table = 0; table < 4; ++table) {
    for (uint32_t n = 0; n < 64; ++n) natural[table][n] = state.slots[table].value[zigzagIndex(n)];
  }
}

}  // namespace vexa
