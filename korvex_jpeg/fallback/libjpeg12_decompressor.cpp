#include "korvex_jpeg/fallback/libjpeg12_decompressor.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/trace.h"

namespace vexa {
namespace {

// This libjpeg predates jpeg_mem_src; the whole file is the one buffer it ever gets.
void initSource(j_decompress_ptr) {}

// Asked for bytes past the end: the file is cut short. Inventing an EOI, as file sources do,
// would hand back a partly grey image as a success.
boolean fillInput(j_decompress_ptr info) {
  ERREXIT(info, JERR_INPUT_EOF);
  return FALSE;
}

void skipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  if (static_cast<unsigned long>(count) > info->src->bytes_in_buffer) ERREXIT(info, JERR_INPUT_EOF);
  info->src->next_input_byte += count;
  info->src->bytes_in_buffer -= static_cast<size_t>(count);
}

void termSource(j_decompress_ptr) {}

std::string messageOf(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, text);
  return text;
}

}  // namespace

Libjpeg12Decompressor::Libjpeg12Decompressor(Tracer& trace, const uint8_t* bytes, size_t size)
    : errors_{}, source_{}, info_{} {
  info_.err = jpeg_std_error(&errors_.base);
  errors_.base.error_exit = onFatalError;
  errors_.base.emit_message = onMessage;
  errors_.trace = &trace;
  errors_.warning = &warning_;
  run([](jpeg_decompress_struct& info) { jpeg_create_decompress(&info); });
  created_ = true;
  source_.init_source = initSource;
  source_.fill_input_buffer = fillInput;
  source_.skip_input_data = skipInput;
  source_.resync_to_restart = jpeg_resync_to_restart;
  source_.term_source = termSource;
  source_.next_input_byte = bytes;
  source_.bytes_in_buffer = size;
  info_.src = &source_;
}

Libjpeg12Decompressor::~Libjpeg12Decompressor() {
  if (created_) jpeg_destroy_decompress(&info_);
}

void Libjpeg12Decompressor::readHeader() {
  int header = 0;
  run([&](jpeg_decompress_struct& d) { header = jpeg_read_header(&d, TRUE); });
  if (header != JPEG_HEADER_OK) {
    errors_.trace->plain("Jpeg header parsing error");
    VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
  }
}

void Libjpeg12Decompressor::readRows(int components, uint8_t* rows, size_t pitch) {
  const JDIMENSION width = info_.image_width;
  const JDIMENSION height = info_.image_height;
  // Rows the caller placed at odd addresses are decoded into one aligned row and copied.
  const bool aligned =
      reinterpret_cast<uintptr_t>(rows) % alignof(JSAMPLE) == 0 && pitch % alignof(JSAMPLE) == 0;
  std::vector<JSAMPLE> bounce(aligned ? 0 : size_t{width} * components);
  const size_t rowBytes = size_t{width} * components * sizeof(JSAMPLE);
  run([&](jpeg_decompress_struct& d) {
    jpeg_start_decompress(&d);
    // Colour conversion or a colour space without it could change the sample count per pixel.
    if (d.output_components != components || d.output_width != width || d.output_height != height) {
      ERREXIT(&d, JERR_NOTIMPL);
    }
    while (d.output_scanline < d.output_height) {
      uint8_t* target = rows + uint64_t{d.output_scanline} * pitch;
      JSAMPROW row = aligned ? reinterpret_cast<JSAMPROW>(target) : bounce.data();
      jpeg_read_scanlines(&d, &row, 1);
      if (!aligned) std::memcpy(target, bounce.data(), rowBytes);
    }
    jpeg_finish_decompress(&d);
  });
}

void Libjpeg12Decompressor::onFatalError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (level -1) are corrupt data that libjpeg decodes past; the rest is its debug chatter.
void Libjpeg12Decompressor::onMessage(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  ++errors->base.num_warnings;
  const std::string message = messageOf(info);
  errors->trace->labelText("libjpeg warning", message.c_str());
  if (errors->warning->empty()) *errors->warning = message;
}

void Libjpeg12Decompressor::raiseFailure() {
  failure_ = messageOf(reinterpret_cast<j_common_ptr>(&info_));
  truncated_ = errors_.base.msg_code == JERR_INPUT_EOF;
  errors_.trace->labelText("libjpeg error", failure_.c_str());
  if (errors_.base.msg_code == JERR_BAD_PRECISION) {
    errors_.trace->plain("Decoded image does not match surface bit depth");
    VEXA_THROW(VEXA_IO_ERROR);
  }
  VEXA_THROW(VEXA_BITSTREAM_CORRUPT);
}

}  // namespace vexa
