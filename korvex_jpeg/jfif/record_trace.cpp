/*
 * Writes a JPEG description record into a tracer's line as tab-indented fields: format name,
 * bytestream pointer and size, width, height and restart interval.
 */
#include "korvex_jpeg/jfif/record_trace.h"

#include "core/surface_format.h"
#include "core/trace.h"

namespace vexa {

void traceRecord(Tracer& trace, const vexaJfifInfo_t* record) {
  std::ostringstream* out = trace.beginLine();
  // With no stream to write to, it returns before reading the record.
  if (out == nullptr) return;
  // A null record still gets its header, marked NULL.
  if (record == nullptr) {
    *out << "\tvexaJfifInfo_t: NULL\n";
    return;
  }
  *out << "\tvexaJfifInfo_t:\n\t\tJPEG format: " << jpegFormatName(record->jpegFmt)
       << "\n\t\tbytestream pointer: ";
  writePointer(*out, record->bytestream);
  *out << "\n\t\tbytestream size: " << record->bytestreamSize << "\n\t\twidth: " << record->width
       << "\n\t\theight: " << record->height
       << "\n\t\trestart interval: " << record->restartInterval << '\n';
}

}  // namespace vexa
