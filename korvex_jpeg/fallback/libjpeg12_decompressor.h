// Libjpeg12Decompressor: one libjpeg decompression of a file held in memory, whose fatal errors
// come back as exceptions instead of ending the process, and whose warnings go to the trace.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>

#include "korvex_jpeg/fallback/libjpeg12.h"

namespace vexa {

class Tracer;

class Libjpeg12Decompressor {
 public:
  // Reads from `bytes`, which must outlive the decompressor.
  Libjpeg12Decompressor(Tracer& trace, const uint8_t* bytes, size_t size);
  ~Libjpeg12Decompressor();
  Libjpeg12Decompressor(const Libjpeg12Decompressor&) = delete;
  Libjpeg12Decompressor& operator=(const Libjpeg12Decompressor&) = delete;

  jpeg_decompress_struct& info() { return info_; }
  // libjpeg's message of the failure that run() raised.
  const std::string& failure() const { return failure_; }
  // Whether that failure was the end of the data, before the picture's end.
  bool truncated() const { return truncated_; }
  // libjpeg's first warning: damage it decoded past ("" for none).
  const std::string& warning() const { return warning_; }

  // The frame and tables; VEXA_BITSTREAM_CORRUPT when there is no image in the data.
  void readHeader();
  // Decodes the whole image into rows of `pitch` bytes, `components` 16-bit samples per pixel,
  // after the caller has checked the frame of readHeader against its rows. Output of another
  // sample count or size fails as libjpeg's own failures do.
  void readRows(int components, uint8_t* rows, size_t pitch);

  // Runs `step`, which may call libjpeg and nothing with a destructor: a fatal libjpeg error
  // jumps back here past its frames. The error is traced with libjpeg's message and raised as
  // VEXA_BITSTREAM_CORRUPT; a sample precision this build cannot take as VEXA_IO_ERROR.
  template <class Step>
  void run(Step&& step) {
    if (setjmp(errors_.jump) == 0) {
      step(info_);
      return;
    }
    raiseFailure();
  }

 private:
  struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    Tracer* trace;
    std::string* warning;
  };

  static void onFatalError(j_common_ptr info);
  static void onMessage(j_common_ptr info, int level);
  [[noreturn]] void raiseFailure();

  ErrorManager errors_;
  jpeg_source_mgr source_;
  jpeg_decompress_struct info_;
  bool created_ = false;
  std::string failure_;
  std::string warning_;
  bool truncated_ = false;
};

}  // namespace vexa
