/*
 * Implements per-thread buffered tracing into one process-wide file. Each line writer appends to
 * the calling thread's buffer only while the file is open. Flush then moves that buffer to the
 * file under the file's mutex, as one block tagged with the thread id. Tracers count themselves as
 * users of the shared file, and the last one to go closes it.
 */
#include "core/trace.h"

#include <unistd.h>

#include <cinttypes>
#include <iomanip>

#include "core/exception.h"
#include "core/status_name.h"
#include "core/surface_format.h"

namespace vexa {
namespace {

constexpr const char* kProductVersion = "0.18.1.0";

TraceFile& processTraceFile() {
  static TraceFile file;
  return file;
}

std::string callingThreadId() { return std::to_string(static_cast<long long>(gettid())); }

}  // namespace

std::ostream& writePointer(std::ostream& out, const void* value) {
  char text[32];
  // The 32-byte buffer holds "0x", 16 digits and the terminator.
  std::snprintf(text, sizeof text, "0x%016" PRIXPTR, reinterpret_cast<uintptr_t>(value));
  return out << text;
}

std::ostringstream& ThreadBuffers::forCallingThread(std::string* threadId) {
  *threadId = callingThreadId();
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < count_; ++i) {
    // A linear search under the mutex, so each lookup's cost grows with the number of threads
    // seen.
    if (entries_[i].threadId == *threadId) return entries_[i].lines;
  }
  if (count_ < kTableSize) {
    Entry& entry = entries_[count_++];
    entry.threadId = *threadId;
    return entry.lines;
  }
  // Entries are handed out by reference and used after the lock is dropped. Array slots never
  // move, and the map holds each Entry through a unique_ptr, so a rehash leaves earlier references
  // valid.
  std::unique_ptr<Entry>& entry = overflow_[*threadId];
  if (!entry) entry = std::make_unique<Entry>();
  return entry->lines;
}

Tracer::Tracer() : file_(&processTraceFile()), buffers_(new ThreadBuffers) {
  std::lock_guard<std::mutex> lock(file_->mutex);
  ++file_->users;
}

Tracer::~Tracer() { release(); }

void Tracer::release() {
  if (file_ != nullptr) {
    std::lock_guard<std::mutex> lock(file_->mutex);
    // The last user closes the file; the record itself stays, being a static.
    if (--file_->users == 0) {
      if (FILE* open = file_->file.exchange(nullptr)) std::fclose(open);
    }
  }
  if (ownsBuffers_) delete buffers_;
}

void Tracer::share(Tracer& source) {
  if (&source == this) return;
  if (file_ != source.file_) {
    release();
    ownsBuffers_ = false;  // release() already freed the table this tracer owned
    file_ = source.file_;
    std::lock_guard<std::mutex> lock(file_->mutex);
    ++file_->users;
  } else if (ownsBuffers_) {
    delete buffers_;
  }
  buffers_ = source.buffers_;
  ownsBuffers_ = false;
}

void Tracer::open(const char* path) {
  {
    std::lock_guard<std::mutex> lock(file_->mutex);
    if (FILE* previous = file_->file.exchange(nullptr)) std::fclose(previous);
    FILE* opened = path != nullptr ? std::fopen(path, "w+") : nullptr;
    // Any previous file is already closed by now, so a failure here leaves tracing off.
    if (opened == nullptr) VEXA_THROW(VEXA_IO_ERROR);
    file_->file.store(opened);
  }
  // This line goes into the calling thread's buffer and reaches the file only at that thread's
  // next flush.
  labelText("Product Version", kProductVersion);
}

void Tracer::close() {
  flush();
  std::lock_guard<std::mutex> lock(file_->mutex);
  if (FILE* open = file_->file.exchange(nullptr)) std::fclose(open);
}

std::ostringstream* Tracer::beginLine() {
  if (!isOpen()) return nullptr;
  std::string threadId;
  return &buffers_->forCallingThread(&threadId);
}

void Tracer::flush() {
  if (!isOpen()) return;
  std::string threadId;
  std::ostringstream& lines = buffers_->forCallingThread(&threadId);
  // An empty buffer writes nothing, not even the thread id line.
  if (lines.tellp() <= 0) return;
  lines << "thread id: " << threadId << "\n\n";
  const std::string block = lines.str();
  lines.str(std::string());
  // The text is copied out and the buffer emptied before the file lock is taken; clear() resets
  // the stream's state flags.
  lines.clear();
  std::lock_guard<std::mutex> lock(file_->mutex);
  // Another thread may have closed the file since the isOpen check, so it is read again under the
  // lock.
  if (FILE* open = file_->file.load()) {
    std::fwrite(block.data(), 1, block.size(), open);
    std::fflush(open);
  }
}

void Tracer::plain(const char* text) {
  if (std::ostringstream* out = beginLine()) *out << text << '\n';
}

void Tracer::labelText(const char* label, const char* text) {
  if (std::ostringstream* out = beginLine()) *out << label << ": " << text << '\n';
}

void Tracer::text(const char* label, const char* value) {
  if (std::ostringstream* out = beginLine()) *out << '\t' << label << ": " << value << '\n';
}

void Tracer::integer(const char* label, int64_t value) {
  if (std::ostringstream* out = beginLine()) *out << '\t' << label << ": " << value << '\n';
}

void Tracer::pointer(const char* label, const void* value) {
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": ";
    writePointer(*out, value) << '\n';
  }
}

void Tracer::real(const char* label, float value) {
  // setprecision persists on the thread's buffer; with three significant digits, 1234.5 prints as
  // 1.23e+03.
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": " << std::setprecision(3) << value << '\n';
  }
}

void Tracer::flag(const char* label, bool value) {
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": " << (value ? "true" : "false") << '\n';
  }
}

void Tracer::status(const char* label, vexaStatus_t value) {
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": " << statusName(value) << '\n';
  }
}

void Tracer::surfaceFormat(const char* label, vexaSurfaceFormat_t value) {
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": " << surfaceFormatName(value) << '\n';
  }
}

void Tracer::jpegFormat(const char* label, vexaJpegFormat_t value) {
  if (std::ostringstream* out = beginLine()) {
    *out << '\t' << label << ": " << jpegFormatName(value) << '\n';
  }
}

Tracer& globalTracer() {
  static Tracer tracer;
  return tracer;
}

}  // namespace vexa
