// vexaException: how the library raises a failure internally; interface functions turn it into
// the status they return.
#pragma once

#include <cstdint>
#include <exception>

#include "vexa/vexa.h"

namespace vexa {

class vexaException : public std::exception {
 public:
  vexaException(vexaStatus_t status, const char* file, int32_t line)
      : status_(status), file_(file), line_(line) {}
  // For a failed runtime call: its error code and the runtime function's name.
  vexaException(vexaStatus_t status, const char* file, int32_t line, int32_t cudaError,
                const char* funcName)
      : status_(status), file_(file), line_(line), cudaError_(cudaError), funcName_(funcName) {}
  vexaException(const vexaException&) = default;

  vexaStatus_t status() const { return status_; }
  int32_t cudaError() const { return cudaError_; }
  const char* funcName() const { return funcName_; }
  const char* what() const noexcept override { return "VEXASDK exception"; }

 private:
  vexaStatus_t status_;
  const char* file_;
  int32_t line_;
  int32_t cudaError_ = 0;
  const char* funcName_ = nullptr;
};

}  // namespace vexa

#define VEXA_THROW(status) throw ::vexa::vexaException((status), __FILE__, __LINE__)
