#include "core/gpu/host_isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(VEXA_HOST_ISA_X86_64_V3)
#include <cpuid.h>
#endif

namespace vexa::gpu {
namespace {

#if defined(VEXA_HOST_ISA_X86_64_V3)
// The x86-64-v3 instructions the copy uses, read from the three CPUID leaves that name them, and
// the system's saving of the AVX registers. Not __builtin_cpu_supports: its initialiser reads a
// dozen leaves as the library loads, and in a virtual machine each CPUID traps to the hypervisor,
// which made it a tenth of a short program's start-up.
bool processorRunsX86_64_v3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7 || __get_cpuid(1, &a, &b, &c, &d) == 0) return false;
  const auto has = [](unsigned word, int bit) { return (word >> bit & 1u) != 0; };
  const bool leafOne = has(c, 12) /* FMA */ && has(c, 22) /* MOVBE */ && has(c, 27) /* OSXSAVE */ &&
                       has(c, 28) /* AVX */ && has(c, 29) /* F16C */;
  if (!leafOne) return false;
  unsigned savedLow = 0, savedHigh = 0;
  __asm__("xgetbv" : "=a"(savedLow), "=d"(savedHigh) : "c"(0));
  if ((savedLow & 0x6) != 0x6) return false;  // the SSE and AVX register state
  __cpuid_count(7, 0, a, b, c, d);
  if (!(has(b, 3) /* BMI1 */ && has(b, 5) /* AVX2 */ && has(b, 8) /* BMI2 */)) return false;
  return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && has(c, 5) /* LZCNT */;
}
#endif

bool available(HostIsa isa) {
  if (isa == HostIsa::kBaseline) return true;
#if defined(VEXA_HOST_ISA_X86_64_V3)
  static const bool runs = processorRunsX86_64_v3();
  return runs;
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
