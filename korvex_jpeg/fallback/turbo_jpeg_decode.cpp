#include "korvex_jpeg/fallback/turbo_jpeg_decode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace vexa {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool warned;
  // The data ended (libjpeg-turbo then invents an EOI) before every row was read, or before data
  // that a row needed.
  bool endedEarly;
  bool ended;
  bool rowsStarted;
  char message[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are level -1; the first one names the damage and is kept. The end of the data is a
// truncation when it came before the rows (a progressive file's scans are all read first) or
// when a row then wanted bits the data no longer had; a sequential file whose EOI alone is
// missing ends while its last row is read ahead, and is only damaged.
void onMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (level >= 0) return;
  const int code = info->err->msg_code;
  if (code == JWRN_JPEG_EOF) {
    errors->ended = true;
    if (!errors->rowsStarted) errors->endedEarly = true;
  } else if (code == JWRN_HIT_MARKER && errors->ended) {
    errors->endedEarly = true;
  }
  if (errors->warned) return;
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
    errors.endedEarly = false;
    errors.ended = false;
    errors.rowsStarted = false;
    errors.message[0] = '\0';
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file, static_cast<unsigned long>(size));
  }
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

bool fourComponentColour(const jpeg_decompress_struct& info) {
  return info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
}

// The samplings vexa's decoder takes: full-size chroma under 1x1, 2x1 or 2x2 luma.
bool decoderSampling(const jpeg_decompress_struct& info) {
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
  if (info.num_components == 3 && decoderSampling(info)) {
    const int h = info.comp_info[0].h_samp_factor;
    const int v = info.comp_info[0].v_samp_factor;
    return h == 1 ? "444" : v == 1 ? "422" : "420";
  }
  std::string name;
  for (int i = 0; i < info.num_components; ++i) {
    char factors[16];
    std::snprintf(factors, sizeof factors, "%s%dx%d", i > 0 ? "," : "",
                  info.comp_info[i].h_samp_factor, info.comp_info[i].v_samp_factor);
    name += factors;
  }
  return name;
}

// Why vexa's decoder does not take a file libjpeg-turbo read the headers of, or null.
const char* hostReason(const jpeg_decompress_struct& info, bool warned) {
  if (info.jpeg_color_space == JCS_CMYK) return "CMYK colour";
  if (info.jpeg_color_space == JCS_YCCK) return "YCCK colour";
  if (info.num_components == 3 && info.jpeg_color_space != JCS_YCbCr) return "RGB colour";
  if (info.arith_code) return "arithmetic coding";
  if (info.progressive_mode) return "progressive JPEG";
  if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&info))) {
    return "more than one scan";
  }
  if (!decoderSampling(info)) return "sampling vexa's decoder does not take";
  if (warned) return "damaged headers";
  return nullptr;
}

// One row of inverted CMYK (Adobe's convention, which Pillow and browsers assume for every
// four-component JPEG: each stored sample is 255 minus the ink) as RGB: (255 - C)(255 - K) / 255
// of the inks, rounded (255 is odd, so there are no ties), which is Pillow's conversion exactly.
void cmykRowToRgb(const uint8_t* cmyk, uint32_t width, bool bgr, uint8_t* rgb) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const uint32_t paper = cmyk[3];
    uint8_t channels[3];
    for (int c = 0; c < 3; ++c) {
      channels[c] = static_cast<uint8_t>((cmyk[c] * paper + 127) / 255);
    }
    rgb[0] = channels[bgr ? 2 : 0];
    rgb[1] = channels[1];
    rgb[2] = channels[bgr ? 0 : 2];
  }
}

}  // namespace

bool needsHostDecode(const uint8_t* file, size_t size, TurboJpegFrame* frame) {
  if (size == 0) return false;
  Decompressor decompressor(file, size);
  jpeg_decompress_struct& info = decompressor.info;
  if (setjmp(decompressor.errors.jump) != 0) return false;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (info.data_precision != 8) return false;
  const bool colour = info.num_components == 3 || fourComponentColour(info);
  if (info.num_components != 1 && !colour) return false;
  const char* reason = hostReason(info, decompressor.errors.warned);
  if (reason == nullptr) return false;
  frame->width = info.image_width;
  frame->height = info.image_height;
  frame->components = info.num_components;
  frame->restartInterval = info.restart_interval;
  frame->arithmetic = info.arith_code;
  frame->sampling = samplingName(info);
  frame->reason = reason;
  return true;
}

HostDecodeResult decodeOnHost(const uint8_t* file, size_t size, const TurboJpegFrame& frame,
                              HostPixels layout, uint8_t* pixels, size_t pitch,
                              const HostDecodeOptions& options) {
  Decompressor decompressor(file, size);
  jpeg_decompress_struct& info = decompressor.info;
  ErrorManager& errors = decompressor.errors;
  // Declared before setjmp: a jump back must not skip their destructors.
  std::vector<uint8_t> stagedRow;
  if (setjmp(errors.jump) != 0) return {HostDecodeResult::kFailed, errors.message};
  jpeg_read_header(&info, TRUE);
  const bool cmyk = fourComponentColour(info);
  if (cmyk) {
    info.out_color_space = JCS_CMYK;
  } else {
    info.out_color_space = layout == HostPixels::kGrey  ? JCS_GRAYSCALE
                           : layout == HostPixels::kRgb ? JCS_RGB
                                                        : JCS_EXT_BGR;
  }
  info.scale_num = 1;
  info.scale_denom = options.denominator;
  info.do_fancy_upsampling = options.replicateChroma ? FALSE : TRUE;
  const int channels = cmyk ? 4 : layout == HostPixels::kGrey ? 1 : 3;
  jpeg_start_decompress(&info);
  // The bytes were probed already, but the frame is checked again before a row is written.
  const uint32_t denominator = options.denominator;
  if (info.output_width != (frame.width + denominator - 1) / denominator ||
      info.output_height != (frame.height + denominator - 1) / denominator ||
      info.output_components != channels || (cmyk && layout == HostPixels::kGrey)) {
    jpeg_abort_decompress(&info);
    return {HostDecodeResult::kFailed, "the frame changed between reads"};
  }
  const bool region = options.regionWidth != 0;
  // Interpolated chroma reads each sample's neighbours: the window is widened by an MCU on every
  // side (within the picture), so that the region's pixels are those of a whole decode.
  const uint32_t margin = region && !options.replicateChroma ? 16 : 0;
  const uint32_t firstRow = region ? (options.regionY > margin ? options.regionY - margin : 0) : 0;
  const uint32_t unwanted = region ? options.regionY - firstRow : 0;
  const uint32_t rows = region ? options.regionHeight : info.output_height;
  // libjpeg-turbo crops to whole blocks: the rows it gives start `skip` samples before the region.
  JDIMENSION column = region ? (options.regionX > margin ? options.regionX - margin : 0) : 0;
  JDIMENSION width = info.output_width;
  if (region) {
    const uint32_t end =
        std::min<uint32_t>(info.output_width, options.regionX + options.regionWidth + margin);
    width = end - column;
    jpeg_crop_scanline(&info, &column, &width);
  }
  const size_t skip = size_t{options.regionX - (region ? column : 0)} * channels;
  const uint32_t delivered = region ? options.regionWidth : info.output_width;
  // CMYK rows and cropped ones come through a row of their own.
  const bool staged = region || cmyk;
  if (staged) stagedRow.resize(size_t{width} * channels);
  errors.rowsStarted = true;
  if (firstRow > 0) jpeg_skip_scanlines(&info, firstRow);
  for (uint32_t y = 0; y < unwanted; ++y) {
    JSAMPROW target = stagedRow.data();
    jpeg_read_scanlines(&info, &target, 1);
  }
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* row = pixels + uint64_t{y} * pitch;
    JSAMPROW target = staged ? stagedRow.data() : row;
    jpeg_read_scanlines(&info, &target, 1);
    if (cmyk) {
      cmykRowToRgb(stagedRow.data() + skip, delivered, layout == HostPixels::kBgr, row);
    } else if (region) {
      std::memcpy(row, stagedRow.data() + skip, size_t{delivered} * channels);
    }
  }
  if (info.output_scanline < info.output_height) {
    jpeg_abort_decompress(&info);
  } else {
    jpeg_finish_decompress(&info);
  }
  if (errors.endedEarly) return {HostDecodeResult::kTruncated, errors.message};
  if (errors.warned) return {HostDecodeResult::kRecovered, errors.message};
  return {};
}

}  // namespace vexa
