/* libjpeg-turbo's decode of an 8-bit file, for the consumer's checks. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

#include "libjpeg_reference.h"

struct errors {
  struct jpeg_error_mgr base;
  jmp_buf jump;
};

static void on_error(j_common_ptr info) { longjmp(((struct errors*)info->err)->jump, 1); }

Reference decode_reference8(const unsigned char* jpeg, size_t size, int plain) {
  Reference result = {0, 0, 0, 0, NULL};
  struct jpeg_decompress_struct info;
  struct errors errors;
  unsigned char* row = NULL;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  if (setjmp(errors.jump)) {
    free(row);
    free(result.samples);
    result.samples = NULL;
    jpeg_destroy_decompress(&info);
    return result;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg, (unsigned long)size);
  jpeg_read_header(&info, TRUE);
  if (plain) {
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(&info);
  result.width = info.output_width;
  result.height = info.output_height;
  result.components = (unsigned)info.output_components;
  const size_t count = (size_t)result.width * result.components;
  result.samples = malloc(count * result.height * sizeof *result.samples);
  row = malloc(count);
  while (info.output_scanline < info.output_height) {
    unsigned short* out = result.samples + (size_t)info.output_scanline * count;
    jpeg_read_scanlines(&info, &row, 1);
    for (size_t i = 0; i < count; ++i) out[i] = row[i];
  }
  jpeg_finish_decompress(&info);
  result.warnings = (unsigned)errors.base.num_warnings;
  jpeg_destroy_decompress(&info);
  free(row);
  return result;
}
