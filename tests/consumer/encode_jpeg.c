/* encode_jpeg in.ppm out.jpg [quality]: an 8-bit binary PGM or PPM into a JPEG file, with nothing
   but vexa's public header. */
#include <stdio.h>
#include <stdlib.h>
#include <vexa/vexa.h>

int main(int argc, char** argv) {
  if (argc < 3) return fprintf(stderr, "usage: encode_jpeg in.ppm out.jpg [quality]\n"), 2;
  FILE* in = fopen(argv[1], "rb");
  char kind = 0;
  unsigned width = 0, height = 0, maximum = 0;
  if (in == NULL || fscanf(in, "P%c %u %u %u", &kind, &width, &height, &maximum) != 4 ||
      (kind != '5' && kind != '6') || maximum != 255 || fgetc(in) == EOF) {
    return fprintf(stderr, "%s: not an 8-bit binary PGM or PPM\n", argv[1]), 1;
  }
  const size_t pitch = (size_t)width * (kind == '6' ? 3 : 1);
  unsigned char* pixels = malloc(pitch * height);
  if (fread(pixels, 1, pitch * height, in) != pitch * height) {
    return fprintf(stderr, "%s: cut short\n", argv[1]), 1;
  }
  fclose(in);

  vexaJpegFileEncoderHandle_t encoder;
  const vexaSurfaceFormat_t format = kind == '6' ? VEXA_RGB8 : VEXA_I8;
  vexaJpegFileEncodeParameters_t parameters = {argc > 3 ? atoi(argv[3]) : 90, VEXA_JPEG_420};
  size_t capacity = 0, written = 0;
  unsigned char* jpeg = NULL;
  vexaStatus_t status = vexaInit(1, false);
  if (status == VEXA_OK) status = vexaJpegFileEncoderCreate(&encoder, 0, 0);
  if (status == VEXA_OK) {
    status = vexaJpegFileEncoderGetMaxSize(encoder, width, height, format, &parameters, &capacity);
    jpeg = malloc(capacity);
    if (status == VEXA_OK) {
      status = vexaJpegFileEncode(encoder, pixels, pitch, format, width, height, &parameters, jpeg,
                                  capacity, &written);
    }
    vexaJpegFileEncoderDestroy(encoder);
  }
  if (status == VEXA_OK) {
    FILE* out = fopen(argv[2], "wb");
    if (out == NULL || fwrite(jpeg, 1, written, out) != written || fclose(out) != 0) {
      status = VEXA_IO_ERROR;
    }
  }
  if (status != VEXA_OK)
    fprintf(stderr, "%s: %s\n", argv[1], vexaStatusString(status));
  else
    printf("%s: %ux%u into %zu bytes\n", argv[2], width, height, written);
  free(jpeg);
  free(pixels);
  return status == VEXA_OK ? 0 : 1;
}
