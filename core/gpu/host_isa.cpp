#include "core/gpu/host_isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace vexa::gpu {
namespace {

bool available(HostIsa isa) {
  if (isa == HostIsa::kBaseline) return true;
#if defined(VEXA_HOST_ISA_X86_64_V3)
  // The instructions that set x86-64-v3 apart; every processor that has them has the level's
  // others (LZCNT, MOVBE, F16C) too. The checks include the system's support of AVX state.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

HostIsa detected() {
  const char* asked = std::getenv("VEXA_HOST_ISA");
  if (asked != nullptr && std::strcmp(asked, "baseline") == 0) return HostIsa::kBaseline;
  return available(HostIsa::kX86_64_v3) ? HostIsa::kX86_64_v3 : HostIsa::kBaseline;
}

std::atomic<HostIsa>& chosen() {
  static std::atomic<HostIsa> isa{detected()};
  return isa;
}

}  // namespace

HostIsa hostIsa() { return chosen().load(std::memory_order_relaxed); }

bool selectHostIsa(HostIsa isa) {
  if (!available(isa)) return false;
  chosen().store(isa, std::memory_order_relaxed);
  return true;
}

}  // namespace vexa::gpu
