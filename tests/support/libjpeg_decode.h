// Decoding with libjpeg-turbo, for interoperability checks of the files we write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vexa::testing {

struct LibjpegImage {
  bool ok = false;
  int width = 0;
  int height = 0;
  int components = 0;
  int warnings = 0;
  std::vector<uint8_t> pixels;  // interleaved, no row padding
};

LibjpegImage decodeWithLibjpeg(const std::vector<uint8_t>& file);

// The reference our decoder is held to: the float inverse DCT and chroma replicated without
// smoothing (djpeg -dct float -nosmooth).
LibjpegImage decodeWithLibjpegFloat(const std::vector<uint8_t>& file);

// libjpeg-turbo's decode at 1/denominator of each side, chroma interpolated or replicated.
LibjpegImage decodeWithLibjpegScaled(const std::vector<uint8_t>& file, unsigned denominator,
                                     bool smooth);

// libjpeg-turbo's default decode, Y, Cb and Cr interleaved instead of RGB: its chroma as its
// upsampling leaves it.
LibjpegImage decodeWithLibjpegYcc(const std::vector<uint8_t>& file);

// The samples of each component as libjpeg-turbo's transform gives them, before any upsampling:
// planes of whole blocks, rows of the component's blocks across.
struct LibjpegComponents {
  bool ok = false;
  int width = 0;
  int height = 0;
  int horizontal = 1;  // sampling of the first component
  int vertical = 1;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<int> pitches;  // of each plane, and its width in samples
  std::vector<int> rows;
};
LibjpegComponents decodeWithLibjpegRaw(const std::vector<uint8_t>& file);

// Peak signal-to-noise ratio of two 8-bit sample arrays of equal length, in dB.
double psnr(const uint8_t* a, const uint8_t* b, size_t count);

}  // namespace vexa::testing

struct jpeg_compress_struct;

namespace vexa::testing {

// How libjpeg-turbo is asked to write a file.
struct LibjpegEncoding {
  int quality = 75;
  int horizontal = 1;  // sampling of the first component of a colour image
  int vertical = 1;
  unsigned restartInterval = 0;  // MCUs, 0 for none
  bool optimize = false;         // tables fitted to the image instead of the standard ones
  bool floatDct = false;
  // Runs once the defaults are set, before compression starts: tables, scans, ...
  std::function<void(jpeg_compress_struct&)> customize;
};

// libjpeg-turbo's own file for the pixels (interleaved, no padding; 1 or 3 components).
std::vector<uint8_t> encodeWithLibjpeg(const std::vector<uint8_t>& pixels, int width, int height,
                                       int components, const LibjpegEncoding& encoding);

// The same with the float DCT, standard tables and the given chroma subsampling (h x v of the
// first component).
std::vector<uint8_t> encodeWithLibjpeg(const std::vector<uint8_t>& pixels, int width, int height,
                                       int components, int quality, int horizontal, int vertical);

}  // namespace vexa::testing
