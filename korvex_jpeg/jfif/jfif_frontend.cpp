// The record-level file functions: a JPEG header into a description record, and a record into a
// file.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/call_frame.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"
#include "korvex_jpeg/jfif/record_trace.h"
#include "vexa/vexa.h"

using vexa::Tracer;

// Parses into a local record, so *info is written only on success; the bytestream is not copied
// but points into `data` just past the scan header.
vexaStatus_t vexaJfifParse(const uint8_t* data, size_t size, vexaJfifInfo_t* info) {
  return vexa::callFrame("JFIF. Parse", [&](Tracer& trace) {
    trace.pointer("data", data);
    trace.integer("size", static_cast<int64_t>(size));
    if (data == nullptr || info == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
    vexa::MemoryByteSource source(data, size);
    std::string refusal;
    vexaJfifInfo_t record{};
    const vexaStatus_t status = vexa::ParseJpegHeader(record, source, &refusal);
    // Puts the parser's reason for refusing a coding process or colour space into the trace.
    if (!refusal.empty()) trace.plain(refusal.c_str());
    // A file that ends before its first scan (EOI first) has no data to decode.
    if (status == VEXA_OK && record.headerSize == 0) {
      vexa::freeJpegSections(record);
      VEXA_THROW(VEXA_INVALID_FORMAT);
    }
    if (status != VEXA_OK) VEXA_THROW(status);
    // The record aliases the caller's buffer, so `data` must outlive it; the bytestream size is
    // the rest of the input, capped at the uint32_t maximum.
    record.bytestream = const_cast<uint8_t*>(data) + record.headerSize;
    record.bytestreamSize = static_cast<uint32_t>(
        std::min<uint64_t>(size - record.headerSize, std::numeric_limits<uint32_t>::max()));
    *info = record;
    vexa::traceRecord(trace, info);
  });
}

vexaStatus_t vexaJfifWrite(const vexaJfifInfo_t* info, uint8_t* output, size_t capacity,
                           size_t* written) {
  return vexa::callFrame("JFIF. Write", [&](Tracer& trace) {
    vexa::traceRecord(trace, info);
    trace.integer("capacity", static_cast<int64_t>(capacity));
    if (info == nullptr || written == nullptr || (output == nullptr && capacity != 0) ||
        (info->bytestream == nullptr && info->bytestreamSize != 0)) {
      VEXA_THROW(VEXA_INVALID_VALUE);
    }
    // Building the header first gives its exact size, so the total can be checked against the
    // capacity before any output byte is written.
    std::vector<uint8_t> header;
    const vexaStatus_t status =
        vexa::BuildJpegHeader(header, info->height, info->width, info->bitsPerChannel,
                              info->quantTables, info->huffmanTables, info->scanMap, info->jpegFmt,
                              info->restartInterval, info->exifSections, info->exifSectionsCount);
    if (status != VEXA_OK) VEXA_THROW(status);
    *written = header.size() + info->bytestreamSize;
    if (*written > capacity) VEXA_THROW(VEXA_INVALID_SIZE);
    std::memcpy(output, header.data(), header.size());
    // Skips the copy for an empty bytestream, whose pointer may then be null.
    if (info->bytestreamSize != 0) {
      std::memcpy(output + header.size(), info->bytestream, info->bytestreamSize);
    }
  });
}
