// Working memory that is kept between calls and only ever grows, and that is never cleared: the
// bytes it holds are always written before they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexa::python {

class GrowBuffer {
 public:
  uint8_t* reserve(size_t bytes) {
    if (bytes > capacity_) {
      storage_.reset(new uint8_t[bytes]);
      capacity_ = bytes;
    }
    return storage_.get();
  }
  uint8_t* data() const { return storage_.get(); }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  size_t capacity_ = 0;
};

}  // namespace vexa::python
