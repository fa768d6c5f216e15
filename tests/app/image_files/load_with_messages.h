// Loads an image through the program's loader, keeping what it printed on standard error.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app/image_files/image_io.h"

namespace vexa::app {

inline vexaStatus_t loadWithMessages(const std::string& path, Image<VexaAllocator>& image,
                                     std::string* err) {
  ::testing::internal::CaptureStderr();
  const vexaStatus_t status = LoadImage(path.c_str(), "out.jpg", image);
  *err = ::testing::internal::GetCapturedStderr();
  return status;
}

}  // namespace vexa::app
