/*
 * Encodes host pixels into a JPEG file in the caller's buffer. For each source format, a
 * DataImport and a JpegEncoder built on its surface are kept and recreated when a picture outgrows
 * them. The header is built twice. The first build is done only to learn its size, so that the
 * entropy-coded data can be written right after it. The second build comes after the encode has
 * chosen the quantisation tables, is copied to the front, and must match that size. maxFileSize
 * gives the capacity to ask callers for, and a too-small capacity still reports the bytes needed.
 */
#include "korvex_jpeg/file/file_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/exception.h"
#include "core/surface_format.h"
#include "core/trace.h"
#include "korvex_jpeg/jfif/jpeg_writer.h"
#include "korvex_jpeg/tables/huffman_optimal.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

constexpr uint32_t kMaxDimension = 65535;
// Used when no parameters are given; a given quality must be 1 to 100.
constexpr int32_t kDefaultQuality = 75;

// BGR8 is accepted here alongside the grey and RGB formats at 8 and 12 bits.
bool encodes(vexaSurfaceFormat_t format) {
  return format == VEXA_I8 || format == VEXA_RGB8 || format == VEXA_BGR8 || format == VEXA_I12 ||
         format == VEXA_RGB12;
}

bool grey(vexaSurfaceFormat_t format) { return format == VEXA_I8 || format == VEXA_I12; }

// Grey sources always give a greyscale file, whatever sampling is asked for; without parameters,
// colour is 4:4:4.
vexaJpegFormat_t samplingOf(vexaSurfaceFormat_t format,
                            const vexaJpegFileEncodeParameters_t* parameters) {
  if (grey(format)) return VEXA_JPEG_GRAYSCALE;
  return parameters != nullptr ? parameters->sampling : VEXA_JPEG_444;
}

uint32_t bitsOf(vexaSurfaceFormat_t format) {
  return format == VEXA_I12 || format == VEXA_RGB12 ? 12 : 8;
}

// The record the header is written from, with the Huffman tables the encoder will code with;
// only the quantisation tables and the restart interval are left for the encode to fill in.
vexaJfifInfo_t recordFor(vexaSurfaceFormat_t format,
                         const vexaJpegFileEncodeParameters_t* parameters) {
  vexaJfifInfo_t record{};
  // 12-bit sources take their own Huffman tables.
  std::memcpy(record.huffmanTables,
              bitsOf(format) == 12 ? twelveBitHuffmanTables() : standardHuffmanTables(),
              sizeof record.huffmanTables);
  record.jpegFmt = samplingOf(format, parameters);
  const bool colour = record.jpegFmt != VEXA_JPEG_GRAYSCALE;
  // As the encoder fills it: tables 0 for luma, 1 for chroma.
  record.scanMap = {colour ? 0x10100u : 0u, colour ? 0x10100u : 0u, colour ? 0x10100u : 0u,
                    colour ? 0x20100u : 0u, colour ? 3u : 1u};
  // The record points at the caller's EXIF sections, so they must stay valid while headers are
  // built from it.
  if (parameters != nullptr && parameters->sectionCount != 0) {
    record.exifSections = const_cast<vexaJfifExifSection_t*>(parameters->sections);
    record.exifSectionsCount = parameters->sectionCount;
  }
  return record;
}

// The header of such a record: its size does not depend on the quantisation tables, which the
// encode chooses, so the entropy-coded data can be placed after it before they are known.
std::vector<uint8_t> headerOf(const vexaJfifInfo_t& record, uint32_t bitsPerChannel) {
  std::vector<uint8_t> header;
  const vexaStatus_t status =
      BuildJpegHeader(header, record.height, record.width, bitsPerChannel, record.quantTables,
                      record.huffmanTables, record.scanMap, record.jpegFmt, record.restartInterval,
                      record.exifSections, record.exifSectionsCount);
  if (status != VEXA_OK) VEXA_THROW(status);
  return header;
}

}  // namespace

JpegFileEncoder::JpegFileEncoder(uint32_t maxWidth, uint32_t maxHeight)
    : maxWidth_(maxWidth), maxHeight_(maxHeight), grows_(maxWidth == 0 && maxHeight == 0) {
  if (maxWidth > kMaxDimension || maxHeight > kMaxDimension) VEXA_THROW(VEXA_INVALID_SIZE);
}

JpegFileEncoder::~JpegFileEncoder() = default;

void JpegFileEncoder::getAllocatedGpuMemorySize(uint64_t* bytes) const {
  *bytes = 0;
  // Sums the import and the encoder of every format used so far.
  for (const auto& [format, set] : components_) {
    uint64_t import = 0;
    uint64_t encoder = 0;
    set.import->getAllocatedGpuMemorySize(&import);
    set.encoder->getAllocatedGpuMemorySize(&encoder);
    *bytes += import + encoder;
  }
}

void JpegFileEncoder::releaseMemory() {
  bool failed = false;
  // Every set is tried even after one fails; a failure in a set's encoder skips its import, and
  // any failure becomes VEXA_INTERNAL_ERROR at the end.
  for (auto& [format, set] : components_) {
    try {
      set.encoder->releaseMemory();
      set.import->releaseMemory();
    } catch (const vexaException&) {
      failed = true;
    }
  }
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

JpegFileEncoder::Components& JpegFileEncoder::componentsFor(Tracer& trace,
                                                            vexaSurfaceFormat_t format,
                                                            uint32_t width, uint32_t height) {
  // The first request for a format adds an empty set, which fails the fit test below and so is
  // created.
  Components& set = components_[format];
  const vexaDeviceSurfaceBuffer* surface = set.import ? set.import->surface() : nullptr;
  if (surface && width <= surface->maxWidth && height <= surface->maxHeight) return set;
  // Growing keeps the larger of each side seen; with fixed maximums, every set is made at them,
  // and since encode refuses larger pictures, it is made once.
  const uint32_t maxWidth = grows_ ? std::max(width, surface ? surface->maxWidth : 0) : maxWidth_;
  const uint32_t maxHeight =
      grows_ ? std::max(height, surface ? surface->maxHeight : 0) : maxHeight_;
  // The encoder reads the import's surface: it goes first.
  set.encoder.reset();
  set.import.reset();
  // The import is made first because the encoder is built on its surface.
  set.import = std::make_unique<DataImport>(trace, format, maxWidth, maxHeight);
  set.encoder = std::make_unique<JpegEncoder>(trace, maxWidth, maxHeight, set.import->surface());
  return set;
}

uint64_t JpegFileEncoder::maxFileSize(uint32_t width, uint32_t height,
                                      vexaSurfaceFormat_t sourceFormat,
                                      const vexaJpegFileEncodeParameters_t* parameters) {
  // The header size from a record that needs no quantisation tables, plus the encoder's bound on
  // its entropy-coded stream.
  return headerOf(recordFor(sourceFormat, parameters), bitsOf(sourceFormat)).size() +
         JpegEncoder::maxBytestreamSize(width, height);
}

void JpegFileEncoder::encode(Tracer& trace, const void* source, size_t pitch,
                             vexaSurfaceFormat_t sourceFormat, uint32_t width, uint32_t height,
                             const vexaJpegFileEncodeParameters_t* parameters, uint8_t* output,
                             size_t capacity, size_t* written) {
  if (source == nullptr || output == nullptr || written == nullptr) VEXA_THROW(VEXA_INVALID_VALUE);
  *written = 0;
  if (!encodes(sourceFormat)) VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
  const int32_t quality = parameters != nullptr ? parameters->quality : kDefaultQuality;
  const vexaJpegFormat_t sampling = samplingOf(sourceFormat, parameters);
  const SurfaceFormatInfo layout = surfaceFormatInfo(sourceFormat);
  const uint64_t rowBytes = uint64_t{width} * layout.channels * layout.bytesPerChannel;
  const bool samplingTaken = grey(sourceFormat) || sampling == VEXA_JPEG_444 ||
                             sampling == VEXA_JPEG_422 || sampling == VEXA_JPEG_420;
  // The pitch must hold a row and fit in the 32 bits that copyKept takes.
  if (quality < 1 || quality > 100 || !samplingTaken || pitch < rowBytes || pitch > UINT32_MAX) {
    VEXA_THROW(VEXA_INVALID_VALUE);
  }
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
      (!grows_ && (width > maxWidth_ || height > maxHeight_))) {
    trace.plain("Unsupported image size");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
  vexaJfifInfo_t record = recordFor(sourceFormat, parameters);
  // Only the size is needed now; the header itself is written after the encode, once the
  // quantisation tables are known.
  const size_t headerSize = headerOf(record, bitsOf(sourceFormat)).size();

  Components& set = componentsFor(trace, sourceFormat, width, height);
  set.import->copyKept(source, width, static_cast<uint32_t>(pitch), height);
  // Without room for any entropy-coded data the encode still measures it, so that the caller
  // learns the size needed; a capacity of 1 cannot be mistaken for the record's "unbounded" 0.
  const size_t room = capacity > headerSize ? capacity - headerSize : 0;
  record.bytestream = room > 0 ? output + headerSize : output;
  // Clamped to UINT32_MAX because the record counts its bytes in 32 bits.
  record.bytestreamSize = static_cast<uint32_t>(std::clamp<size_t>(room, 1, UINT32_MAX));
  try {
    set.encoder->encode(trace, quality, record);
  } catch (const vexaException& failure) {
    // On too little room, written reports the bytes needed, header included, so the caller can
    // retry with that capacity.
    if (failure.status() == VEXA_INVALID_SIZE) {
      *written = headerSize + set.encoder->measuredStreamBytes();
    }
    throw;
  }
  // Rebuilt with the quantisation tables and bit depth the encode filled in; a header of another
  // size would not line up with the data already placed after it.
  const std::vector<uint8_t> header = headerOf(record, record.bitsPerChannel);
  if (header.size() != headerSize) VEXA_THROW(VEXA_INTERNAL_ERROR);
  std::memcpy(output, header.data(), header.size());
  *written = headerSize + record.bytestreamSize;
}

}  // namespace vexa
