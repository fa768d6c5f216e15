#include "tests/support/libjpeg12_encode.h"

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

std::vector<uint8_t> encodeTwelveBit(const std::vector<uint16_t>& samples, int width, int height,
                                     int components, int lumaH, int lumaV, int quality) {
  std::vector<uint8_t> file;
  std::vector<JSAMPLE> row(size_t(width) * components);
  jpeg_compress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.output_message = onMessage;
  jpeg_create_compress(&info);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return {};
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
  return file;
}

}  // namespace vexa::testing
