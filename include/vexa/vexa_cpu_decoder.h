/* vexa: the CPU JPEG decoder library for 12-bit files, public C interface. */
#ifndef VEXA_VEXA_CPU_DECODER_H_
#define VEXA_VEXA_CPU_DECODER_H_

#include "vexa/vexa.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vexaJpegCpuDecoderStruct* vexaJpegCpuDecoderHandle_t;

/* Attaches the library to the main library's trace and device; call once after vexaInit with the
   record of vexaGetGlobalMethods. */
VEXA_API vexaStatus_t vexaJpegCpuDecoderLibraryInit(vexaGlobalMethods_t* methods);

/* A decoder of 12-bit JPEG files on the host. VEXA_I12 takes grey files and delivers a VEXA_I12
   surface; VEXA_RGB12 takes three-component files and delivers R, G, B planes in a
   VEXA_RGB12_PLANAR surface. The surface returned through dstBuffer belongs to the decoder. */
VEXA_API vexaStatus_t vexaJpegCpuDecoderCreate(vexaJpegCpuDecoderHandle_t* handle,
                                               vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                               uint32_t maxHeight,
                                               vexaDeviceSurfaceBufferHandle_t* dstBuffer);
/* Decodes a whole JPEG file (SOI through EOI) into the surface and fills the record's frame size,
   precision, sampling, restart interval and tables 0 and 1 (quantisation tables in zigzag order).
   Damaged data that libjpeg cannot get past gives VEXA_BITSTREAM_CORRUPT; a file of another
   precision or component count gives VEXA_IO_ERROR. */
VEXA_API vexaStatus_t vexaJpegCpuDecode(vexaJpegCpuDecoderHandle_t handle, const uint8_t* bytes,
                                        size_t size, vexaJfifInfo_t* info);
/* Why the handle's last decode failed, in words (libjpeg's, or that the file is truncated), and
   the damage its last successful decode got past ("" for whole data); valid until the next call
   on the handle. */
VEXA_API vexaStatus_t vexaJpegCpuDecoderGetMessage(vexaJpegCpuDecoderHandle_t handle,
                                                   const char** message);
VEXA_API vexaStatus_t vexaJpegCpuDecoderGetWarning(vexaJpegCpuDecoderHandle_t handle,
                                                   const char** warning);
VEXA_API vexaStatus_t vexaJpegCpuDecoderDestroy(vexaJpegCpuDecoderHandle_t handle);
VEXA_API vexaStatus_t vexaJpegCpuDecoderGetAllocatedGpuMemorySize(vexaJpegCpuDecoderHandle_t handle,
                                                                  uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_VEXA_CPU_DECODER_H_ */
