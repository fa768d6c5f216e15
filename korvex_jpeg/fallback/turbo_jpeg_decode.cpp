#include "korvex_jpeg/fallback/turbo_jpeg_decode.h"

#include <csetjmp>
#include <cstdio>

extern "C" {
#include <jpeglib.h>
}

namespace vexa {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
  char message[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Only the first warning is kept: it names the damage.
void onMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (level >= 0 || errors->warned) return;
  errors->warned = true;
  (*info->err->format_message)(info, errors->message);
}

// A decompressor on a file in memory, destroyed with its owner. libjpeg calls between setjmp and
// the end of the owning function hold nothing with a destructor.
struct Decompressor {
  jpeg_decompress_struct info;
  ErrorManager errors;

  Decompressor(const uint8_t* file, size_t size) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onFatalError;
    errors.base.emit_message = onMessage;
    errors.warned = false;
    errors.message[0] = '\0';
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file, static_cast<unsigned long>(size));
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

bool gpuSampling(const jpeg_decompress_struct& info) {
  if (info.num_components == 1) return true;
  const jpeg_component_info* c = info.comp_info;
  const bool chromaFull = c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
                          c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
  const int h = c[0].h_samp_factor;
  const int v = c[0].v_samp_factor;
  return chromaFull && ((h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2));
}

std::string samplingName(const jpeg_decompress_struct& info) {
  if (info.num_components == 1) return "grayscale";
  if (gpuSampling(info)) {
    const int h = info.comp_info[0].h_samp_factor;
    const int v = info.comp_info[0].v_samp_factor;
    return h == 1 ? "444" : v == 1 ? "422" : "420";
  }
  std::string name;
  for (int i = 0; i < 3; ++i) {
    char factors[16];
    std::snprintf(factors, sizeof factors, "%s%dx%d", i > 0 ? "," : "",
                  info.comp_info[i].h_samp_factor, info.comp_info[i].v_samp_factor);
    name += factors;
  }
  return name;
}

}  // namespace

bool needsHostDecode(const uint8_t* file, size_t size, TurboJpegFrame* frame) {
  if (size == 0) return false;
  Decompressor decompressor(file, size);
  jpeg_decompress_struct& info = decompressor.info;
  if (setjmp(decompressor.errors.jump) != 0) return false;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (info.data_precision != 8 || info.arith_code ||
      (info.num_components != 1 && info.num_components != 3)) {
    return false;
  }
  const char* reason = nullptr;
  if (info.progressive_mode) {
    reason = "progressive JPEG";
  } else if (jpeg_has_multiple_scans(&info)) {
    reason = "more than one scan";
  } else if (!gpuSampling(info)) {
    reason = "sampling the GPU decoder does not take";
  }
  if (reason == nullptr) return false;
  frame->width = info.image_width;
  frame->height = info.image_height;
  frame->components = info.num_components;
  frame->restartInterval = info.restart_interval;
  frame->sampling = samplingName(info);
  frame->reason = reason;
  return true;
}

bool decodeOnHost(const uint8_t* file, size_t size, const TurboJpegFrame& frame, HostPixels layout,
                  uint8_t* pixels, size_t pitch, std::string* error) {
  Decompressor decompressor(file, size);
  jpeg_decompress_struct& info = decompressor.info;
  if (setjmp(decompressor.errors.jump) != 0) {
    *error = decompressor.errors.message;
    return false;
  }
  jpeg_read_header(&info, TRUE);
  info.out_color_space = layout == HostPixels::kGrey  ? JCS_GRAYSCALE
                         : layout == HostPixels::kRgb ? JCS_RGB
                                                      : JCS_EXT_BGR;
  const int channels = layout == HostPixels::kGrey ? 1 : 3;
  jpeg_start_decompress(&info);
  // The bytes were probed already, but the frame is checked again before a row is written.
  if (info.output_width != frame.width || info.output_height != frame.height ||
      info.output_components != channels) {
    *error = "the frame changed between reads";
    jpeg_abort_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + uint64_t{info.output_scanline} * pitch;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  if (decompressor.errors.warned) {
    *error = decompressor.errors.message;
    return false;
  }
  return true;
}

}  // namespace vexa
