/* The 12-bit IJG libjpeg's decode of a 12-bit file, for the consumer's checks. */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BITS_IN_JSAMPLE 12
#include <gdcmjpeg/12/jpeglib.h>

#include "libjpeg_reference.h"

struct errors {
  struct jpeg_error_mgr base;
  jmp_buf jump;
};

static void on_error(j_common_ptr info) { longjmp(((struct errors*)info->err)->jump, 1); }
static void no_op(j_decompress_ptr info) { (void)info; }
static boolean at_end(j_decompress_ptr info) {
  (void)info;
  return FALSE;
}
static void skip(j_decompress_ptr info, long count) {
  if (count > 0 && (size_t)count <= info->src->bytes_in_buffer) {
    info->src->next_input_byte += count;
    info->src->bytes_in_buffer -= (size_t)count;
  }
}

Reference decode_reference12(const unsigned char* jpeg, size_t size) {
  Reference result = {0, 0, 0, 0, NULL};
  struct jpeg_decompress_struct info;
  struct jpeg_source_mgr source;
  struct errors errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  if (setjmp(errors.jump)) {
    free(result.samples);
    result.samples = NULL;
    jpeg_destroy_decompress(&info);
    return result;
  }
  jpeg_create_decompress(&info);
  /* This libjpeg has no memory source of its own. */
  source.init_source = no_op;
  source.term_source = no_op;
  source.fill_input_buffer = at_end;
  source.skip_input_data = skip;
  source.resync_to_restart = jpeg_resync_to_restart;
  source.next_input_byte = jpeg;
  source.bytes_in_buffer = size;
  info.src = &source;
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  result.width = info.output_width;
  result.height = info.output_height;
  result.components = (unsigned)info.output_components;
  const size_t count = (size_t)result.width * result.components;
  result.samples = malloc(count * result.height * sizeof *result.samples);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = (JSAMPROW)(result.samples + (size_t)info.output_scanline * count);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  result.warnings = (unsigned)errors.base.num_warnings;
  jpeg_destroy_decompress(&info);
  return result;
}
