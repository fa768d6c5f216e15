#include "python/src/py_buffer.h"

#include <nanobind/nanobind.h>

#include <string>

namespace vexa::python {

BytesView::BytesView(PyObject* object, const char* what) {
  if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) != 0) {
    PyErr_Clear();
    throw nanobind::type_error((std::string(what) +
                                " must be a bytes-like object with contiguous bytes (bytes, "
                                "bytearray, memoryview, numpy array, mmap) or a path, not " +
                                Py_TYPE(object)->tp_name)
                                   .c_str());
  }
  held_ = true;
}

BytesView::~BytesView() {
  if (held_) PyBuffer_Release(&view_);
}

BytesView::BytesView(BytesView&& other) noexcept : view_(other.view_), held_(other.held_) {
  other.held_ = false;
}

}  // namespace vexa::python
