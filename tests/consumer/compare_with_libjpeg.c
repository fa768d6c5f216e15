/* The consumer's checks against libjpeg:
     compare_with_libjpeg decoded in.jpg out.pnm MAXDIFF   decode_jpeg's picture is within MAXDIFF
                                                            levels of libjpeg's
     compare_with_libjpeg encoded out.jpg in.pnm MINPSNR   libjpeg reads encode_jpeg's file without
                                                            a warning, at least MINPSNR dB from in
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libjpeg_reference.h"

typedef struct {
  unsigned width, height, components, maximum;
  unsigned short* samples;
} Picture;

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  *size = (size_t)ftell(file);
  rewind(file);
  unsigned char* data = malloc(*size ? *size : 1);
  if (fread(data, 1, *size, file) != *size) data = (free(data), NULL);
  fclose(file);
  return data;
}

static Picture read_pnm(const char* path) {
  Picture picture = {0, 0, 0, 0, NULL};
  FILE* file = fopen(path, "rb");
  char kind = 0;
  if (file == NULL ||
      fscanf(file, "P%c %u %u %u", &kind, &picture.width, &picture.height, &picture.maximum) != 4 ||
      fgetc(file) == EOF) {
    return picture;
  }
  picture.components = kind == '6' ? 3 : 1;
  const size_t count = (size_t)picture.width * picture.height * picture.components;
  const size_t bytes = picture.maximum > 255 ? 2 : 1;
  unsigned char* raw = malloc(count * bytes);
  picture.samples = malloc(count * sizeof *picture.samples);
  if (fread(raw, bytes, count, file) == count) {
    for (size_t i = 0; i < count; ++i) {
      picture.samples[i] = bytes == 2 ? (unsigned short)(raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
    }
  } else {
    free(picture.samples);
    picture.samples = NULL;
  }
  free(raw);
  fclose(file);
  return picture;
}

static int largest_difference(const Reference* reference, const Picture* picture) {
  if (reference->samples == NULL || reference->width != picture->width ||
      reference->height != picture->height || reference->components != picture->components) {
    return 1 << 16;
  }
  int most = 0;
  const size_t count = (size_t)picture->width * picture->height * picture->components;
  for (size_t i = 0; i < count; ++i) {
    const int difference = abs((int)reference->samples[i] - (int)picture->samples[i]);
    if (difference > most) most = difference;
  }
  return most;
}

int main(int argc, char** argv) {
  if (argc != 5) return fprintf(stderr, "usage: see the file's header\n"), 2;
  size_t size = 0;
  unsigned char* jpeg = read_file(argv[2], &size);
  const Picture picture = read_pnm(argv[3]);
  if (jpeg == NULL || picture.samples == NULL) return fprintf(stderr, "cannot read inputs\n"), 1;
  const double bound = atof(argv[4]);
  if (strcmp(argv[1], "decoded") == 0) {
    /* vexa's decoder is held to the float transform without smoothing; files it leaves to
       libjpeg-turbo or the 12-bit libjpeg are those libraries' own decodes. */
    int most = 1 << 16;
    if (picture.maximum > 255) {
      Reference reference = decode_reference12(jpeg, size);
      most = largest_difference(&reference, &picture);
      free(reference.samples);
    } else {
      for (int plain = 0; plain < 2; ++plain) {
        Reference reference = decode_reference8(jpeg, size, plain);
        const int difference = largest_difference(&reference, &picture);
        if (difference < most) most = difference;
        free(reference.samples);
      }
    }
    printf("%s: largest difference to libjpeg %d\n", argv[2], most);
    return most <= bound ? 0 : 1;
  }
  Reference reference = decode_reference8(jpeg, size, 0);
  if (reference.samples == NULL || reference.warnings != 0 ||
      largest_difference(&reference, &picture) >= (1 << 16)) {
    return fprintf(stderr, "%s: libjpeg did not read it cleanly\n", argv[2]), 1;
  }
  double squares = 0;
  const size_t count = (size_t)picture.width * picture.height * picture.components;
  for (size_t i = 0; i < count; ++i) {
    const double difference = (double)reference.samples[i] - picture.samples[i];
    squares += difference * difference;
  }
  const double psnr = 10 * log10(255.0 * 255.0 / (squares / count + 1e-12));
  printf("%s: libjpeg reads it without a warning, PSNR %.1f dB\n", argv[2], psnr);
  return psnr >= bound ? 0 : 1;
}
