/*
 * Decodes a 12-bit JPEG on the host and places the image in a device surface. decode reads the
 * header through Libjpeg12Decompressor, checks the frame against the output surface, sizes both
 * surfaces and fills the caller's record with tables, sampling format and restart interval. It
 * then reads the rows into a pinned host buffer and copies them to the device. Three-component
 * rows land in an interleaved staging surface and are split into the planar output; grey rows go
 * straight into the output. On a failure, libjpeg's reason or a truncation message is stored
 * before the exception passes on.
 */
#include "korvex_jpegCpuDecoder_dll/jpeg_cpu_decoder.h"

#include <cstring>

#include "core/color_channels.h"
#include "core/exception.h"
#include "core/launch_check.h"
#include "core/trace.h"
#include "korvex_jpeg/fallback/libjpeg12_decompressor.h"
#include "korvex_jpeg/fallback/turbo_jpeg_decode.h"
#include "korvex_jpeg/tables/quant_tables.h"

namespace vexa {
namespace {

// The checks that must pass before libjpeg allocates for the frame or writes a sample.
void checkFrame(Tracer& trace, const jpeg_decompress_struct& info, int components,
                const vexaDeviceSurfaceBuffer& surface) {
  if (info.num_components != components) {
    trace.plain("Decoded image does not match surface channels");
    VEXA_THROW(VEXA_IO_ERROR);
  }
  if (info.data_precision != 12) {
    trace.plain("Decoded image does not match surface bit depth");
    VEXA_THROW(VEXA_IO_ERROR);
  }
  // Zero sizes are refused as well. The maximum is the one the surface was built with, which also
  // sized the host row buffer.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > surface.maxWidth ||
      info.image_height > surface.maxHeight) {
    trace.plain("Decoded image size exceeds max surface size");
    VEXA_THROW(VEXA_INVALID_SIZE);
  }
}

void copyHuffmanTable(const JHUFF_TBL* table, vexaHuffmanTable_t& target) {
  // libjpeg leaves bits[0] unused, so the counts for lengths 1 to 16 start at bits + 1.
  std::memcpy(target.bucket, table->bits + 1, sizeof target.bucket);
  std::memcpy(target.value, table->huffval, sizeof target.value);
}

// libjpeg keeps its quantisation tables in natural order; the record holds them in zigzag order.
void copyQuantTable(const JQUANT_TBL* table, uint16_t* target) {
  for (int position = 0; position < 64; ++position) {
    // Zigzag position 2 reads natural index 8, the first entry of the second row.
    target[position] = table->quantval[kNaturalIndex[position]];
  }
}

void fillRecord(const jpeg_decompress_struct& info, const vexaDeviceSurfaceBuffer& surface,
                vexaJfifInfo_t& record) {
  // Width and height come from the surface, so fillRecord must follow setSize.
  record.width = surface.width;
  record.height = surface.height;
  record.bitsPerChannel = 12;
  for (int j = 0; j < 2; ++j) {
    // A slot's Huffman tables are copied only when both DC and AC exist. Otherwise the record
    // keeps what it held, as it also does for a missing quantisation table.
    if (info.dc_huff_tbl_ptrs[j] != nullptr && info.ac_huff_tbl_ptrs[j] != nullptr) {
      copyHuffmanTable(info.dc_huff_tbl_ptrs[j], record.huffmanTables[j]);
      copyHuffmanTable(info.ac_huff_tbl_ptrs[j], record.huffmanTables[2 + j]);
    }
    if (info.quant_tbl_ptrs[j] != nullptr)
      copyQuantTable(info.quant_tbl_ptrs[j], record.quantTables[j]);
  }
  // The format is read from the first component's sampling; any other factors leave jpegFmt as it
  // was.
  const int h = info.comp_info[0].h_samp_factor;
  const int v = info.comp_info[0].v_samp_factor;
  if (h == 1 && v == 1) {
    record.jpegFmt = info.num_components == 1 ? VEXA_JPEG_GRAYSCALE : VEXA_JPEG_444;
  } else if (h == 2 && v == 1) {
    record.jpegFmt = VEXA_JPEG_422;
  } else if (h == 2 && v == 2) {
    record.jpegFmt = VEXA_JPEG_420;
  }
  record.restartInterval = info.restart_interval;
}

}  // namespace

template <class SurfaceTrait>
JpegCpuDecoder<SurfaceTrait>::JpegCpuDecoder(Tracer& trace, uint32_t maxWidth, uint32_t maxHeight) {
  staging_.initialize(maxWidth, maxHeight, SurfaceTrait::kFormat);
  output_.initialize(maxWidth, maxHeight, SurfaceTrait::kOutputFormat);
  allocate(trace);
  // The host row buffer holds one staging surface of the maximum size, in pinned memory.
  hostRows_ = declareRegion<uint8_t>(hostBlock_, staging_.maxByteSize());
  hostBlock_.allocate();
}

template <class SurfaceTrait>
void JpegCpuDecoder<SurfaceTrait>::layoutBuffers() {
  // Grey rows go straight into the output surface; colour rows are split into planes on the device.
  if (kPlanes) staging_.declareStorage(deviceBlock_);
  output_.declareStorage(deviceBlock_);
}

template <class SurfaceTrait>
void JpegCpuDecoder<SurfaceTrait>::getAllocatedGpuMemorySize(uint64_t* bytes) const {
  *bytes = deviceBlock_.requestedSize();
}

template <class SurfaceTrait>
void JpegCpuDecoder<SurfaceTrait>::releaseMemory() {
  bool failed = false;
  // Both blocks are released even when the first fails, and any failure becomes one
  // VEXA_INTERNAL_ERROR.
  for (MemBlock* block : {&deviceBlock_, &hostBlock_}) {
    try {
      block->release();
    } catch (const vexaException&) {
      failed = true;
    }
  }
  if (failed) VEXA_THROW(VEXA_INTERNAL_ERROR);
}

template <class SurfaceTrait>
void JpegCpuDecoder<SurfaceTrait>::decode(Tracer& trace, const uint8_t* bytes, size_t size,
                                          vexaJfifInfo_t& record) {
  // The texts are cleared first so a failed call never reports an earlier call's text. The check
  // just below throws with the message left empty.
  message_.clear();
  warning_.clear();
  if (bytes == nullptr || size == 0) VEXA_THROW(VEXA_INVALID_VALUE);
  Libjpeg12Decompressor decompressor(trace, bytes, size);
  jpeg_decompress_struct& info = decompressor.info();
  uint8_t* rows = hostRows_.address();
  try {
    decompressor.readHeader();
    checkFrame(trace, info, SurfaceTrait::kComponents, output_);
    staging_.setSize(info.image_width, info.image_height);
    output_.setSize(info.image_width, info.image_height);
    fillRecord(info, output_, record);
    decompressor.readRows(SurfaceTrait::kComponents, rows, staging_.pitch);
  } catch (const vexaException&) {
    // Only the text is recorded here; the status is rethrown unchanged.
    message_ = decompressor.truncated() ? kTruncatedFileMessage : decompressor.failure();
    throw;
  }
  warning_ = decompressor.warning();

  // The product is computed in 64 bits, so pitch times height cannot wrap.
  const uint64_t imageBytes = uint64_t{staging_.pitch} * staging_.height;
  if (kPlanes) {
    copyHostToRegion(staging_.storage, rows, imageBytes);
    splitChannels(SurfaceTrait::kFormat, output_.planeAddress(0), output_.planeAddress(1),
                  output_.planeAddress(2), output_.pitch, staging_.address(), staging_.pitch,
                  output_.width, output_.height);
  } else {
    copyHostToRegion(output_.storage, rows, imageBytes);
  }
  synchronizeStream();
}

// The member definitions live in this file, so the two supported traits are instantiated here.
template class JpegCpuDecoder<SurfaceTraitI12>;
template class JpegCpuDecoder<SurfaceTraitRGB12>;

std::unique_ptr<IJpegDecoder> makeJpegCpuDecoder(Tracer& trace, vexaSurfaceFormat_t format,
                                                 uint32_t maxWidth, uint32_t maxHeight) {
  switch (format) {
    case VEXA_I12:
      return std::make_unique<JpegCpuDecoder<SurfaceTraitI12>>(trace, maxWidth, maxHeight);
    case VEXA_RGB12:
      return std::make_unique<JpegCpuDecoder<SurfaceTraitRGB12>>(trace, maxWidth, maxHeight);
    default: break;
  }
  VEXA_THROW(VEXA_UNSUPPORTED_SURFACE);
}

}  // namespace vexa
