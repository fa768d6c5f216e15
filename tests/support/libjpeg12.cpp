#include "tests/support/libjpeg12.h"

#include <csetjmp>
#include <cstdio>

#define BITS_IN_JSAMPLE 12
extern "C" {
#include <gdcmjpeg/12/jpeglib.h>
}

namespace vexa::testing {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void onError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}
void onMessage(j_common_ptr) {}

// This libjpeg has no memory source: the whole file is the one buffer, then a fake EOI.
const JOCTET kEndOfImage[2] = {0xFF, 0xD9};
void initSource(j_decompress_ptr) {}
boolean fillInput(j_decompress_ptr info) {
  info->src->next_input_byte = kEndOfImage;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}
void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  if (static_cast<size_t>(count) > info->src->bytes_in_buffer) {
    fillInput(info);
    return;
  }
  info->src->next_input_byte += count;
  info->src->bytes_in_buffer -= static_cast<size_t>(count);
}
void termSource(j_decompress_ptr) {}

// This libjpeg has no memory destination: a growing vector, one block at a time.
constexpr size_t kBlock = 4096;
struct Destination {
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
};

void initDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->out->resize(kBlock);
  destination->base.next_output_byte = destination->out->data();
  destination->base.free_in_buffer = kBlock;
}
boolean emptyBuffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  const size_t used = destination->out->size();
  destination->out->resize(used + kBlock);
  destination->base.next_output_byte = destination->out->data() + used;
  destination->base.free_in_buffer = kBlock;
  return TRUE;
}
void termDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->out->resize(destination->out->size() - destination->base.free_in_buffer);
}

}  // namespace

Libjpeg12Image decodeTwelveBit(const std::vector<uint8_t>& file) {
  Libjpeg12Image image;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.output_message = onMessage;
  jpeg_create_decompress(&info);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return Libjpeg12Image{};
  }
  jpeg_source_mgr source{};
  source.init_source = initSource;
  source.fill_input_buffer = fillInput;
  source.skip_input_data = skipInput;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.term_source = termSource;
  source.next_input_byte = file.data();
  source.bytes_in_buffer = file.size();
  info.src = &source;
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.components = info.output_components;
  std::vector<JSAMPLE> row(size_t(image.width) * image.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
    image.samples.insert(image.samples.end(), row.begin(), row.end());
  }
  jpeg_finish_decompress(&info);
  image.warnings = static_cast<int>(errors.base.num_warnings);
  jpeg_destroy_decompress(&info);
  image.ok = true;
  return image;
}

namespace {

// The compression itself, apart from the vectors it fills: nothing with a destructor may live in
// a frame that longjmp leaves.
bool compress(const std::vector<uint16_t>& samples, int width, int height, int components,
              int lumaH, int lumaV, int quality, std::vector<uint8_t>& file,
              std::vector<JSAMPLE>& row) {
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.output_message = onMessage;
  jpeg_create_compress(&info);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  Destination destination{};
  destination.base.init_destination = initDestination;
  destination.base.empty_output_buffer = emptyBuffer;
  destination.base.term_destination = termDestination;
  destination.out = &file;
  info.dest = &destination.base;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.comp_info[0].h_samp_factor = lumaH;
  info.comp_info[0].v_samp_factor = lumaV;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    const uint16_t* source = samples.data() + size_t{info.next_scanline} * row.size();
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<JSAMPLE>(source[i]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeTwelveBit(const std::vector<uint16_t>& samples, int width, int height,
                                     int components, int lumaH, int lumaV, int quality) {
  std::vector<uint8_t> file;
  std::vector<JSAMPLE> row(size_t(width) * components);
  if (!compress(samples, width, height, components, lumaH, lumaV, quality, file, row)) return {};
  return file;
}

}  // namespace vexa::testing
