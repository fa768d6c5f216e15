#include "python/src/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vexa::python {

void runOnWorkers(size_t count, uint32_t workers,
                  const std::function<void(uint32_t worker, size_t item)>& work) {
  std::atomic<size_t> next{0};
  const auto drain = [&](uint32_t worker) {
    for (size_t item = next++; item < count; item = next++) work(worker, item);
  };
  const uint32_t threads = static_cast<uint32_t>(std::min<size_t>(std::max(workers, 1u), count));
  std::vector<std::thread> started;
  started.reserve(threads);
  for (uint32_t worker = 1; worker < threads; ++worker) {
    try {
      started.emplace_back(drain, worker);
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for still finish every item
    }
  }
  drain(0);
  for (std::thread& thread : started) thread.join();
}

}  // namespace vexa::python
