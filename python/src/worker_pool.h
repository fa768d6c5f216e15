// Items shared out among a few threads: the calling thread and workers started for the call, each
// taking the next item as it finishes one, so that a slow picture holds up no other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vexa::python {

// Calls work(worker, item) once for every item below `count`, on `workers` threads (at most one
// per item) of which the calling thread is worker 0. `work` must not throw.
void runOnWorkers(size_t count, uint32_t workers,
                  const std::function<void(uint32_t worker, size_t item)>& work);

}  // namespace vexa::python
