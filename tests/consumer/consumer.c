/* A program outside vexa's build, using only the installed public headers: it encodes a small
   synthetic colour image, decodes the result and checks that the pixels came back. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vexa/vexa.h>
#include <vexa/vexa_cpu_decoder.h>

#define CHECK(call)                                                                       \
  do {                                                                                    \
    vexaStatus_t status_ = (call);                                                        \
    if (status_ != VEXA_OK) {                                                             \
      fprintf(stderr, "%s:%d: %s failed: %d\n", __FILE__, __LINE__, #call, (int)status_); \
      exit(1);                                                                            \
    }                                                                                     \
  } while (0)

enum { kWidth = 96, kHeight = 64, kPitch = kWidth * 3 };

int main(void) {
  /* Smooth ramps in red and green, waves in blue. */
  static uint8_t image[kHeight * kPitch];
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = image + y * kPitch + x * 3;
      pixel[0] = (uint8_t)(x * 255 / (kWidth - 1));
      pixel[1] = (uint8_t)(y * 255 / (kHeight - 1));
      pixel[2] = (uint8_t)(128 + 100 * sin(0.1 * (x + y)));
    }
  }

  CHECK(vexaInit(1, false)); /* device 0: the GPU, or the CPU standing in for it */

  /* The 12-bit CPU decoder library attaches to the main library's device and trace. */
  vexaGlobalMethods_t* methods = NULL;
  CHECK(vexaGetGlobalMethods(&methods));
  CHECK(vexaJpegCpuDecoderLibraryInit(methods));

  /* Encode: upload into the import's surface, which the encoder reads. */
  vexaImportFromHostHandle_t import = NULL;
  vexaDeviceSurfaceBufferHandle_t source = NULL;
  vexaJpegEncoderHandle_t encoder = NULL;
  CHECK(vexaImportFromHostCreate(&import, VEXA_RGB8, kWidth, kHeight, &source));
  CHECK(vexaJpegEncoderCreate(&encoder, kWidth, kHeight, source));
  uint64_t capacity = 0;
  CHECK(vexaJpegEncoderGetMaxBytestreamSize(encoder, &capacity));

  vexaJfifInfo_t jpeg;
  memset(&jpeg, 0, sizeof jpeg);
  jpeg.jpegFmt = VEXA_JPEG_420;
  jpeg.bytestream = malloc(capacity);
  jpeg.bytestreamSize = (uint32_t)capacity;
  CHECK(vexaImportFromHostCopy(import, image, kWidth, kPitch, kHeight));
  CHECK(vexaJpegEncode(encoder, 90, &jpeg));
  printf("encoded %dx%d RGB into %u bytes of entropy-coded data\n", kWidth, kHeight,
         jpeg.bytestreamSize);

  /* Decode the same record (tables, sampling, restart interval and data) and copy it back. */
  vexaJpegDecoderHandle_t decoder = NULL;
  vexaDeviceSurfaceBufferHandle_t decoded = NULL;
  vexaExportToHostHandle_t export_ = NULL;
  vexaSurfaceFormat_t hostFormat;
  static uint8_t result[kHeight * kPitch];
  CHECK(vexaJpegDecoderCreate(&decoder, VEXA_RGB8, kWidth, kHeight, &decoded));
  CHECK(vexaJpegDecode(decoder, &jpeg));
  CHECK(vexaExportToHostCreate(&export_, &hostFormat, decoded));
  CHECK(vexaExportToHostCopy(export_, result, kWidth, kPitch, kHeight, NULL));

  double squares = 0;
  int most = 0;
  for (int i = 0; i < kHeight * kPitch; ++i) {
    const int difference = abs(image[i] - result[i]);
    squares += (double)difference * difference;
    if (difference > most) most = difference;
  }
  const double psnr = 10 * log10(255.0 * 255.0 / (squares / (kHeight * kPitch) + 1e-12));
  printf("decoded: PSNR %.1f dB, largest difference %d\n", psnr, most);

  CHECK(vexaExportToHostDestroy(export_));
  CHECK(vexaJpegDecoderDestroy(decoder));
  CHECK(vexaJpegEncoderDestroy(encoder));
  CHECK(vexaImportFromHostDestroy(import));
  free(jpeg.bytestream);

  if (hostFormat != VEXA_RGB8 || psnr < 35 || most > 40) {
    fprintf(stderr, "the decoded image is not the encoded one\n");
    return 1;
  }
  return 0;
}
