// The trace file: every interface call's title, arguments, allocations and status, collected per
// thread and written as one contiguous block per flush.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "vexa/vexa.h"

namespace vexa {

// The one trace file of the process, shared by every tracer that refers to it.
struct TraceFile {
  std::atomic<FILE*> file{nullptr};
  uint32_t users = 0;
  std::mutex mutex;
};

// Per-thread line buffers, keyed by the thread id as decimal text.
class ThreadBuffers {
 public:
  static constexpr size_t kTableSize = 256;

  // The calling thread's buffer, created on first use. Threads past the table's size get a buffer
  // of their own outside it, so no two threads ever share one.
  std::ostringstream& forCallingThread(std::string* threadId);

 private:
  struct Entry {
    std::string threadId;
    std::ostringstream lines;
  };

  std::mutex mutex_;
  std::array<Entry, kTableSize> entries_;
  size_t count_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Entry>> overflow_;
};

class Tracer {
 public:
  Tracer();
  ~Tracer();
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  // Takes `source`'s file (if this tracer had none) and its buffer table, which it does not own.
  void share(Tracer& source);

  // Opens `path` emptied, closing a file opened before; raises VEXA_IO_ERROR when it cannot.
  void open(const char* path);
  void close();
  bool isOpen() const { return file_ != nullptr && file_->file.load() != nullptr; }
  void setMode(uint8_t mode) { mode_ = mode; }

  // Line writers: each adds one line to the calling thread's buffer, and does nothing at all
  // while no file is open.
  void plain(const char* text);
  void labelText(const char* label, const char* text);
  void text(const char* label, const char* value);
  void integer(const char* label, int64_t value);
  void pointer(const char* label, const void* value);
  void real(const char* label, float value);
  void flag(const char* label, bool value);
  void status(const char* label, vexaStatus_t value);
  void surfaceFormat(const char* label, vexaSurfaceFormat_t value);
  void jpegFormat(const char* label, vexaJpegFormat_t value);

  // The calling thread's buffer for a line of another shape, or null while no file is open.
  std::ostringstream* beginLine();

  // Writes the calling thread's buffer to the file as one block ending in its "thread id" line.
  void flush();

 private:
  void release();

  TraceFile* file_;
  ThreadBuffers* buffers_;
  bool ownsBuffers_ = true;
  uint8_t mode_ = 0;
};

// The library's tracer.
Tracer& globalTracer();

// Pointers print as "0x" and 16 upper-case hexadecimal digits.
std::ostream& writePointer(std::ostream& out, const void* value);

}  // namespace vexa
