// Which copy of the host back end's own code runs. Its translation units (the fused stages of
// korvex_jpeg/host) are compiled once for the baseline instruction set and, where VEXA_HOST_ISA
// asks for it, once more for x86-64-v3 (AVX2, FMA, BMI2), each copy in a namespace of its own that
// the build names; the processor decides once per process which copy runs, and both give the same
// bytes.
#pragma once

namespace vexa::gpu {

enum class HostIsa { kBaseline, kX86_64_v3 };

// The copy that runs: x86-64-v3 where the build has it and the processor can run it, unless the
// environment variable VEXA_HOST_ISA is "baseline". Decided at the first call.
HostIsa hostIsa();

// Makes `isa` the copy that runs from now on when the build and the processor have it, and tells
// whether they do. For tests, which compare the copies in one process.
bool selectHostIsa(HostIsa isa);

}  // namespace vexa::gpu
