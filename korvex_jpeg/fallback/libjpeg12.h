// The IJG libjpeg built for 12-bit samples (from GDCM), with its macros set as that build expects.
#pragma once

#include <cstddef>
#include <cstdio>

#define BITS_IN_JSAMPLE 12
extern "C" {
#include <gdcmjpeg/12/jpeglib.h>
// The error codes, after the types they need.
#include <gdcmjpeg/12/jerror.h>
}
