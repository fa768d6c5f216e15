#include "tests/support/libjpeg12_decode.h"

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

}  // namespace vexa::testing
