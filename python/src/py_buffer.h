// Bytes of a Python object that has the buffer protocol (bytes, bytearray, memoryview, numpy
// arrays, mmap), held for as long as the view lives.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

namespace vexa::python {

class BytesView {
 public:
  // Throws nanobind::type_error, naming `what`, for an object without the protocol or with
  // bytes that are not contiguous. The GIL must be held.
  BytesView(PyObject* object, const char* what);
  ~BytesView();
  BytesView(BytesView&& other) noexcept;
  BytesView(const BytesView&) = delete;
  BytesView& operator=(const BytesView&) = delete;
  BytesView& operator=(BytesView&&) = delete;

  const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
  size_t size() const { return static_cast<size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

}  // namespace vexa::python
