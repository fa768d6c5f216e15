// gpu::launchTiles: runs a cooperative tile kernel over [0, tiles) on the active back end,
// followed by the launch check under the kernel's display name.
//
// A tile kernel is a copyable functor type with
//   static constexpr uint32_t kLanes;  // lanes (threads) of one tile
//   static constexpr int kPhases;      // phases, separated by barriers
//   struct Scratch;                    // shared by the lanes of a tile (trivial type)
//   struct Lane;                       // one lane's registers, kept from phase to phase
//   template <int Phase>
//   VEXA_HD void phase(uint32_t tile, uint32_t lane, Lane& registers, Scratch& shared) const;
// On cuda a tile is a thread block: lanes are threads, Scratch is __shared__, Lane lives in
// registers and phases are separated by __syncthreads(). On the host a tile is one task: each
// phase is a loop over the lanes (the loop the compiler vectorises), Scratch and the lanes'
// registers are local arrays. Included from .cu files, as gpu::launch is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/gpu/backend.h"
#include "core/gpu/hd.h"
#include "core/launch_check.h"

namespace vexa::gpu {

#if defined(__CUDACC__)
template <class Tile, int... Phases>
__device__ void runTilePhases(const Tile& kernel, uint32_t tile, typename Tile::Lane& registers,
                              typename Tile::Scratch& shared,
                              std::integer_sequence<int, Phases...>) {
  ((kernel.template phase<Phases>(tile, threadIdx.x, registers, shared), __syncthreads()), ...);
}

template <class Tile>
__global__ void __launch_bounds__(Tile::kLanes) tileKernel(uint32_t tiles, Tile kernel) {
  __shared__ typename Tile::Scratch shared;
  // The whole block leaves together, so no barrier waits for a missing thread.
  const uint32_t tile = blockIdx.x;
  if (tile >= tiles) return;
  typename Tile::Lane registers;
  runTilePhases(kernel, tile, registers, shared, std::make_integer_sequence<int, Tile::kPhases>{});
}
#endif

template <class Tile, int... Phases>
void runTileOnHost(const Tile& kernel, uint32_t tile, typename Tile::Lane* registers,
                   typename Tile::Scratch& shared, std::integer_sequence<int, Phases...>) {
  (
      [&] {
        for (uint32_t lane = 0; lane < Tile::kLanes; ++lane) {
          kernel.template phase<Phases>(tile, lane, registers[lane], shared);
        }
      }(),
      ...);
}

template <class Tile>
void launchTiles(const char* displayName, uint32_t tiles, const Tile& kernel) {
  Backend& active = backend();
#if defined(__CUDACC__)
  if (active.launchesOnDevice()) {
    if (tiles > 0) tileKernel<<<tiles, Tile::kLanes, 0, cudaStreamPerThread>>>(tiles, kernel);
    checkLaunch(displayName);
    return;
  }
#endif
  active.runOnHost(
      tiles,
      [](const void* context, size_t begin, size_t end) {
        const Tile& body = *static_cast<const Tile*>(context);
        typename Tile::Scratch shared;
        typename Tile::Lane registers[Tile::kLanes];
        for (size_t tile = begin; tile < end; ++tile) {
          runTileOnHost(body, static_cast<uint32_t>(tile), registers, shared,
                        std::make_integer_sequence<int, Tile::kPhases>{});
        }
      },
      &kernel);
  checkLaunch(displayName);
}

}  // namespace vexa::gpu
