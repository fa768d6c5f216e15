/* The reference decodes the consumer's checks compare with: libjpeg-turbo for 8-bit files, the
   IJG libjpeg built for 12-bit samples for 12-bit files. */
#ifndef VEXA_CONSUMER_LIBJPEG_REFERENCE_H_
#define VEXA_CONSUMER_LIBJPEG_REFERENCE_H_

#include <stddef.h>

typedef struct {
  unsigned width, height, components, warnings;
  unsigned short* samples; /* interleaved, malloc'ed; NULL when libjpeg failed */
} Reference;

/* 8-bit: the float transform without smoothing when `plain`, else libjpeg-turbo's defaults. */
Reference decode_reference8(const unsigned char* jpeg, size_t size, int plain);
Reference decode_reference12(const unsigned char* jpeg, size_t size);

#endif
