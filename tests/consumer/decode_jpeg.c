/* decode_jpeg in.jpg out.pnm: any JPEG vexa takes into a PGM or PPM (16-bit samples for 12-bit
   files), with nothing but vexa's public header. */
#include <stdio.h>
#include <stdlib.h>
#include <vexa/vexa.h>

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  *size = (size_t)ftell(file);
  rewind(file);
  unsigned char* data = malloc(*size ? *size : 1);
  if (data != NULL && fread(data, 1, *size, file) != *size) data = (free(data), NULL);
  fclose(file);
  return data;
}

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: decode_jpeg in.jpg out.pnm\n"), 2;
  size_t size = 0;
  unsigned char* jpeg = read_file(argv[1], &size);
  if (jpeg == NULL) return fprintf(stderr, "cannot read %s\n", argv[1]), 1;

  vexaJpegFileInfo_t info;
  vexaStatus_t status = vexaInit(1, false); /* the GPU, or the CPU where there is none */
  if (status == VEXA_OK) status = vexaJpegFileGetInfo(jpeg, size, &info);
  if (status != VEXA_OK) return fprintf(stderr, "%s: %s\n", argv[1], vexaStatusString(status)), 1;

  /* NULL parameters: grey or RGB, one byte per sample, or two for 12-bit files. */
  const size_t bytes = info.precision > 8 ? 2 : 1;
  const size_t pitch = (size_t)info.width * info.components * bytes;
  unsigned char* pixels = malloc(pitch * info.height);
  vexaJpegFileDecoderHandle_t decoder;
  status = pixels ? vexaJpegFileDecoderCreate(&decoder, 0, 0) : VEXA_INSUFFICIENT_HOST_MEMORY;
  if (status == VEXA_OK) {
    status = vexaJpegFileDecode(decoder, jpeg, size, NULL, pixels, pitch);
    const char* why = "";
    vexaJpegFileDecoderGetMessage(decoder, &why);
    if (status != VEXA_OK) fprintf(stderr, "%s: %s %s\n", argv[1], vexaStatusString(status), why);
    vexaJpegFileDecoderDestroy(decoder);
  }
  FILE* out = status == VEXA_OK ? fopen(argv[2], "wb") : NULL;
  if (out != NULL) {
    fprintf(out, "P%c\n%u %u\n%d\n", info.components == 1 ? '5' : '6', info.width, info.height,
            bytes == 2 ? 4095 : 255);
    for (size_t i = 0; bytes == 2 && i < pitch * info.height; i += 2) { /* PNM is big-endian */
      const unsigned char low = pixels[i];
      pixels[i] = pixels[i + 1], pixels[i + 1] = low;
    }
    fwrite(pixels, 1, pitch * info.height, out);
    if (fclose(out) != 0) status = VEXA_IO_ERROR;
  } else if (status == VEXA_OK) {
    status = VEXA_IO_ERROR;
  }
  free(pixels);
  free(jpeg);
  return status == VEXA_OK ? 0 : 1;
}
