// A vexaJpegFileDecoderHandle_t for tests: created and destroyed with the object, its message
// and warning as strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexa/vexa.h"

namespace vexa::testing {

// Owns one decoder handle for a test's lifetime: the constructor creates it and the destructor
// destroys it, and each check is a non-fatal expectation, so a failed create still lets the test
// run on with a null handle.
class FileDecoder {
 public:
  // Width and height limits of 0 let the decoder grow with each picture; fixed limits make a
  // larger picture fail with VEXA_INVALID_SIZE.
  explicit FileDecoder(uint32_t maxWidth = 0, uint32_t maxHeight = 0) {
    EXPECT_EQ(vexaJpegFileDecoderCreate(&handle_, maxWidth, maxHeight), VEXA_OK);
  }
  ~FileDecoder() { EXPECT_EQ(vexaJpegFileDecoderDestroy(handle_), VEXA_OK); }
  // Copies are deleted because two copies would destroy the same handle twice.
  FileDecoder(const FileDecoder&) = delete;
  FileDecoder& operator=(const FileDecoder&) = delete;

  vexaStatus_t decode(const std::vector<uint8_t>& file,
                      const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                      size_t pitch) {
    return decode(file.data(), file.size(), parameters, destination, pitch);
  }
  // Takes a raw pointer and size so tests can pass a null pointer or a size of 0 straight to the
  // library.
  vexaStatus_t decode(const uint8_t* data, size_t size,
                      const vexaJpegFileDecodeParameters_t* parameters, uint8_t* destination,
                      size_t pitch) {
    return vexaJpegFileDecode(handle_, data, size, parameters, destination, pitch);
  }
  // A null text becomes "(null)", because building a std::string from a null pointer is undefined;
  // after a successful decode the message is empty.
  std::string message() const {
    const char* text = nullptr;
    EXPECT_EQ(vexaJpegFileDecoderGetMessage(handle_, &text), VEXA_OK);
    return text != nullptr ? text : "(null)";
  }
  vexaJpegFileDecoderHandle_t handle() const { return handle_; }
  std::string warning() const {
    const char* text = nullptr;
    EXPECT_EQ(vexaJpegFileDecoderGetWarning(handle_, &text), VEXA_OK);
    return text != nullptr ? text : "(null)";
  }

 private:
  vexaJpegFileDecoderHandle_t handle_ = nullptr;
};

// If the header cannot be read, the expectation fails and the zero-initialised info is returned.
inline vexaJpegFileInfo_t infoOf(const std::vector<uint8_t>& file) {
  vexaJpegFileInfo_t info{};
  EXPECT_EQ(vexaJpegFileGetInfo(file.data(), file.size(), &info), VEXA_OK);
  return info;
}

}  // namespace vexa::testing
