#include "tests/support/libjpeg_decode.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" {
#include <jpeglib.h>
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

// `configure` sets the decompression up between the header and the start.
template <class Configure>
LibjpegImage decode(const std::vector<uint8_t>& file, Configure&& configure) {
  LibjpegImage image;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.output_message = onMessage;
  jpeg_create_decompress(&info);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return LibjpegImage{};
  }
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  configure(info);
  jpeg_start_decompress(&info);
  image.width = static_cast<int>(info.output_width);
  image.height = static_cast<int>(info.output_height);
  image.components = info.output_components;
  image.pixels.resize(size_t(image.width) * image.height * image.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        image.pixels.data() + size_t(info.output_scanline) * image.width * image.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  image.warnings = static_cast<int>(errors.base.num_warnings);
  jpeg_destroy_decompress(&info);
  image.ok = true;
  return image;
}

}  // namespace

LibjpegImage decodeWithLibjpeg(const std::vector<uint8_t>& file) {
  return decode(file, [](jpeg_decompress_struct&) {});
}

LibjpegImage decodeWithLibjpegFloat(const std::vector<uint8_t>& file) {
  return decode(file, [](jpeg_decompress_struct& info) {
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
  });
}

LibjpegImage decodeWithLibjpegYcc(const std::vector<uint8_t>& file) {
  return decode(file, [](jpeg_decompress_struct& info) { info.out_color_space = JCS_YCbCr; });
}

LibjpegComponents decodeWithLibjpegRaw(const std::vector<uint8_t>& file) {
  LibjpegComponents out;
  jpeg_decompress_struct info;
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.output_message = onMessage;
  jpeg_create_decompress(&info);
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return LibjpegComponents{};
  }
  jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&info, TRUE);
  if (info.num_components > 3) {
    jpeg_destroy_decompress(&info);
    return LibjpegComponents{};
  }
  info.raw_data_out = TRUE;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.image_width);
  out.height = static_cast<int>(info.image_height);
  out.horizontal = info.comp_info[0].h_samp_factor;
  out.vertical = info.comp_info[0].v_samp_factor;
  const int components = info.num_components;
  // Whole MCU rows: raw data comes an MCU row at a time.
  const int mcuRows = static_cast<int>(info.total_iMCU_rows);
  for (int c = 0; c < components; ++c) {
    const jpeg_component_info& component = info.comp_info[c];
    out.pitches.push_back(static_cast<int>(component.width_in_blocks) * 8);
    out.rows.push_back(mcuRows * component.v_samp_factor * 8);
    out.planes.emplace_back(size_t(out.pitches[c]) * out.rows[c]);
  }
  std::vector<JSAMPROW> rows[3];
  while (info.output_scanline < info.output_height) {
    const int mcuRow = static_cast<int>(info.output_scanline) / (info.max_v_samp_factor * 8);
    JSAMPARRAY planes[3];
    for (int c = 0; c < components; ++c) {
      const int height = info.comp_info[c].v_samp_factor * 8;
      rows[c].resize(height);
      for (int r = 0; r < height; ++r) {
        rows[c][r] = out.planes[c].data() + size_t(mcuRow * height + r) * out.pitches[c];
      }
      planes[c] = rows[c].data();
    }
    jpeg_read_raw_data(&info, planes, info.max_v_samp_factor * 8);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  out.ok = true;
  return out;
}

LibjpegImage decodeWithLibjpegScaled(const std::vector<uint8_t>& file, unsigned denominator,
                                     bool smooth) {
  return decode(file, [&](jpeg_decompress_struct& info) {
    info.scale_num = 1;
    info.scale_denom = denominator;
    info.do_fancy_upsampling = smooth ? TRUE : FALSE;
  });
}

std::vector<uint8_t> encodeWithLibjpeg(const std::vector<uint8_t>& pixels, int width, int height,
                                       int components, const LibjpegEncoding& encoding) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = components;
  info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, encoding.quality, TRUE);
  if (encoding.floatDct) info.dct_method = JDCT_FLOAT;
  info.restart_interval = encoding.restartInterval;
  info.optimize_coding = encoding.optimize ? TRUE : FALSE;
  if (components == 3) {
    info.comp_info[0].h_samp_factor = encoding.horizontal;
    info.comp_info[0].v_samp_factor = encoding.vertical;
  }
  if (encoding.customize) encoding.customize(info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row =
        const_cast<uint8_t*>(pixels.data()) + size_t(info.next_scanline) * width * components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> file(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return file;
}

std::vector<uint8_t> encodeWithLibjpeg(const std::vector<uint8_t>& pixels, int width, int height,
                                       int components, int quality, int horizontal, int vertical) {
  LibjpegEncoding encoding;
  encoding.quality = quality;
  encoding.horizontal = horizontal;
  encoding.vertical = vertical;
  encoding.floatDct = true;
  return encodeWithLibjpeg(pixels, width, height, components, encoding);
}

double psnr(const uint8_t* a, const uint8_t* b, size_t count) {
  double squared = 0;
  for (size_t i = 0; i < count; ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  if (squared == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * count / squared);
}

}  // namespace vexa::testing
