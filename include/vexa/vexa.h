/* vexa: GPU JPEG codec library, public C interface. */
#ifndef VEXA_VEXA_H_
#define VEXA_VEXA_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define VEXA_API __declspec(dllexport)
#else
#define VEXA_API __attribute__((visibility("default")))
#endif

typedef enum {
  VEXA_OK = 0,
  VEXA_INVALID_DEVICE = 2,
  VEXA_INCOMPATIBLE_DEVICE = 3,
  VEXA_INSUFFICIENT_DEVICE_MEMORY = 4,
  VEXA_INSUFFICIENT_HOST_MEMORY = 5,
  VEXA_INVALID_HANDLE = 6,
  VEXA_INVALID_VALUE = 7,
  VEXA_UNAPPLICABLE_OPERATION = 8,
  VEXA_INVALID_SIZE = 9,
  VEXA_UNALIGNED_DATA = 10,
  VEXA_INVALID_TABLE = 11,
  VEXA_BITSTREAM_CORRUPT = 12,
  VEXA_EXECUTION_FAILURE = 13,
  VEXA_INTERNAL_ERROR = 14,
  VEXA_UNSUPPORTED_SURFACE = 15,
  VEXA_IO_ERROR = 16,
  VEXA_INVALID_FORMAT = 17,
  VEXA_UNSUPPORTED_FORMAT = 18,
  VEXA_END_OF_STREAM = 19,
  VEXA_CHILD_PROCESS_ERROR = 20,
  VEXA_TIMEOUT = 21,
  VEXA_OPEN_FILE_ERROR = 22,
  VEXA_UNRECOGNIZED_ERROR = 23,
  VEXA_INSUFFICIENT_DRIVER = 24,
  VEXA_STATUS_RANGE_ = 0x7FFFFFFF /* keeps every 32-bit value a valid enumeration value */
} vexaStatus_t;

/* Pixel layouts of device surfaces and host images. Rows are padded to a multiple of 4 bytes. */
typedef enum {
  VEXA_I8 = 0,
  VEXA_I10 = 1,
  VEXA_I12 = 2,
  VEXA_I14 = 3,
  VEXA_I16 = 4,
  VEXA_RGB8 = 5,
  VEXA_BGR8 = 6,
  VEXA_RGB12 = 7,
  VEXA_RGB16 = 8,
  VEXA_BGRX8 = 9,
  VEXA_CrCbY = 10,
  VEXA_YCbCr = 11,
  VEXA_RGB32 = 12,
  VEXA_RGB12_PLANAR = 13,
  VEXA_RGB16_PLANAR = 14,
  VEXA_SURFACE_FORMAT_RANGE_ = 0x7FFFFFFF
} vexaSurfaceFormat_t;

typedef enum {
  VEXA_JPEG_GRAYSCALE = 0,
  VEXA_JPEG_444 = 1,
  VEXA_JPEG_422 = 2,
  VEXA_JPEG_420 = 3,
  VEXA_JPEG_FORMAT_RANGE_ = 0x7FFFFFFF
} vexaJpegFormat_t;

/* One Huffman table as a DHT segment carries it: code counts of lengths 1 to 16, then symbols. */
typedef struct {
  uint8_t bucket[16];
  uint8_t value[256];
} vexaHuffmanTable_t;

/* Which tables and components the frame and scan use. Words 0 to 3 pack one byte per component
   (byte i for component i): quantisation table of frame component i; DC and AC Huffman table of
   scan component i; frame component index of scan component i. Word 4: components in the scan. */
typedef struct {
  uint32_t quantTableId;
  uint32_t dcHuffmanTableId;
  uint32_t acHuffmanTableId;
  uint32_t componentIndex;
  uint32_t scanComponents;
} vexaJpegScanMap_t;

/* An application or comment segment: marker code in the low 16 bits (read back sign-extended),
   `size` data bytes without the length field. */
typedef struct {
  int32_t marker;
  uint8_t* data;
  uint32_t size;
} vexaJfifExifSection_t;

/* The JPEG description record: what the encoder used and the reader found, what the writer and
   the decoders consume. */
typedef struct {
  int32_t lossless;
  vexaJpegFormat_t jpegFmt;
  int32_t predictor;
  uint8_t* bytestream;
  uint32_t bytestreamSize;
  uint32_t headerSize;
  uint32_t height;
  uint32_t width;
  uint32_t bitsPerChannel;
  vexaJfifExifSection_t* exifSections;
  uint32_t exifSectionsCount;
  uint16_t quantTables[4][64];
  vexaHuffmanTable_t huffmanTables[4]; /* DC 0, DC 1, AC 0, AC 1 */
  vexaJpegScanMap_t scanMap;
  uint32_t restartInterval;
} vexaJfifInfo_t;

/* Caller quantisation tables, natural (row-major) order: table 0 for luminance, table 1 for
   chrominance. */
typedef struct {
  uint16_t table[4][64];
} vexaJpegQuantState_t;

/* Which implementation of the device runs the library's work. */
typedef enum {
  VEXA_BACKEND_AUTO = 0, /* the GPU when one is usable, the CPU otherwise */
  VEXA_BACKEND_HOST = 1, /* always the CPU */
  VEXA_BACKEND_CUDA = 2, /* always the GPU; vexaInit fails without one */
  VEXA_BACKEND_RANGE_ = 0x7FFFFFFF
} vexaBackend_t;

typedef struct vexaDeviceSurfaceBuffer* vexaDeviceSurfaceBufferHandle_t;
typedef struct vexaGpuTimerStruct* vexaGpuTimerHandle_t;
typedef struct vexaImportFromHostStruct* vexaImportFromHostHandle_t;
typedef struct vexaExportToHostStruct* vexaExportToHostHandle_t;
typedef struct vexaJpegEncoderStruct* vexaJpegEncoderHandle_t;
typedef struct vexaJpegDecoderStruct* vexaJpegDecoderHandle_t;

typedef enum {
  VEXA_CONVERT_NONE = 0,
  VEXA_CONVERT_BGR = 1,
  VEXA_CONVERT_RANGE_ = 0x7FFFFFFF
} vexaExportConvert_t;

/* Optional per-copy parameters of vexaExportToHostCopy. */
typedef struct {
  vexaExportConvert_t convert; /* VEXA_CONVERT_BGR: deliver an RGB8 surface as B, G, R */
} vexaExportParameters_t;

/* Shared with the separately built CPU decoder library: the trace and the device in use. */
typedef struct {
  uint32_t signature;
  void* deviceContext;
  void* tracer;
} vexaGlobalMethods_t;

/* Trace file. */
VEXA_API vexaStatus_t vexaTraceCreate(const char* path);
VEXA_API vexaStatus_t vexaTraceSetMode(int32_t mode);
VEXA_API vexaStatus_t vexaTraceClose(void);

/* Page-locked host memory. */
VEXA_API vexaStatus_t vexaMalloc(void** pointer, size_t size);
VEXA_API vexaStatus_t vexaFree(void* pointer);

/* Initialisation. vexaSelectBackend, if called, comes before vexaInit and before any other call;
   VEXA_BACKEND_CUDA without a usable device returns VEXA_INVALID_DEVICE. */
VEXA_API vexaStatus_t vexaSelectBackend(vexaBackend_t backend);
VEXA_API vexaStatus_t vexaInit(uint32_t deviceMask, bool openGlInterop);
VEXA_API vexaStatus_t vexaGetGlobalMethods(vexaGlobalMethods_t** methods);

/* GPU timer: measures the work queued on the calling thread's stream between start and stop. */
VEXA_API vexaStatus_t vexaGpuTimerCreate(vexaGpuTimerHandle_t* timer);
VEXA_API vexaStatus_t vexaGpuTimerStart(vexaGpuTimerHandle_t timer);
VEXA_API vexaStatus_t vexaGpuTimerStop(vexaGpuTimerHandle_t timer);
VEXA_API vexaStatus_t vexaGpuTimerGetTime(vexaGpuTimerHandle_t timer, float* milliseconds);
VEXA_API vexaStatus_t vexaGpuTimerDestroy(vexaGpuTimerHandle_t timer);

/* Import from host: a host image into a device surface the encoder reads. The surface returned
   through dstBuffer belongs to the import component. Widths and heights are at most 65535. */
VEXA_API vexaStatus_t vexaImportFromHostCreate(vexaImportFromHostHandle_t* handle,
                                               vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                               uint32_t maxHeight,
                                               vexaDeviceSurfaceBufferHandle_t* dstBuffer);
/* Queues the upload and conversion on the calling thread's stream. `pitch` is the host row pitch
   in bytes. A `source` in page-locked memory (vexaMalloc) must stay allocated and unchanged until
   the surface is next imported into: a GPU uploads it asynchronously, and without a GPU the
   encoder reads it in place. Any other source is copied before the call returns. */
VEXA_API vexaStatus_t vexaImportFromHostCopy(vexaImportFromHostHandle_t handle, const void* source,
                                             uint32_t width, uint32_t pitch, uint32_t height);
VEXA_API vexaStatus_t vexaImportFromHostDestroy(vexaImportFromHostHandle_t handle);
VEXA_API vexaStatus_t vexaImportFromHostGetAllocatedGpuMemorySize(vexaImportFromHostHandle_t handle,
                                                                  uint64_t* bytes);

/* Export to host: a device surface into a host image, complete when the copy returns. */
VEXA_API vexaStatus_t vexaExportToHostCreate(vexaExportToHostHandle_t* handle,
                                             vexaSurfaceFormat_t* hostFormat,
                                             vexaDeviceSurfaceBufferHandle_t srcBuffer);
VEXA_API vexaStatus_t vexaExportToHostCopy(vexaExportToHostHandle_t handle, void* destination,
                                           uint32_t width, uint32_t pitch, uint32_t height,
                                           const vexaExportParameters_t* parameters);
VEXA_API vexaStatus_t vexaExportToHostDestroy(vexaExportToHostHandle_t handle);
VEXA_API vexaStatus_t vexaExportToHostGetAllocatedGpuMemorySize(vexaExportToHostHandle_t handle,
                                                                uint64_t* bytes);

/* JPEG encoder: baseline sequential JPEG from a surface of VEXA_I8, VEXA_I12, VEXA_RGB8 or
   VEXA_RGB12_PLANAR (normally the import's output surface), whose maximum size it must match.
   Each encode writes the entropy-coded data (ending with EOI) to info->bytestream and fills the
   record for the file writer. A non-zero info->bytestreamSize on entry is the buffer's capacity:
   larger output fails with VEXA_INVALID_SIZE. */
VEXA_API vexaStatus_t vexaJpegEncoderCreate(vexaJpegEncoderHandle_t* handle, uint32_t maxWidth,
                                            uint32_t maxHeight,
                                            vexaDeviceSurfaceBufferHandle_t srcBuffer);
VEXA_API vexaStatus_t vexaJpegEncode(vexaJpegEncoderHandle_t handle, int32_t quality,
                                     vexaJfifInfo_t* info);
VEXA_API vexaStatus_t vexaJpegEncodeWithQuantTable(vexaJpegEncoderHandle_t handle,
                                                   const vexaJpegQuantState_t* quantState,
                                                   vexaJfifInfo_t* info);
VEXA_API vexaStatus_t vexaJpegEncoderDestroy(vexaJpegEncoderHandle_t handle);
VEXA_API vexaStatus_t vexaJpegEncoderGetAllocatedGpuMemorySize(vexaJpegEncoderHandle_t handle,
                                                               uint64_t* bytes);
/* The largest bytestream the encoder can produce for its maximum image size: a buffer of this
   size never makes an encode fail for want of room. */
VEXA_API vexaStatus_t vexaJpegEncoderGetMaxBytestreamSize(vexaJpegEncoderHandle_t handle,
                                                          uint64_t* bytes);

/* JPEG decoder: 8-bit baseline or extended sequential Huffman JPEG with one scan (grey, or three
   components at 4:4:4, 4:2:2 or 4:2:0) into a device surface of VEXA_I8 (grey files), VEXA_RGB8,
   VEXA_CrCbY, VEXA_YCbCr or VEXA_RGB32 (three float samples per pixel, 0 to 255; colour files).
   The surface returned through dstBuffer belongs to the decoder. Each decode reads a record filled
   by a header parser, with info->bytestream holding the entropy-coded data through EOI; a stream
   without usable restart markers is rewritten, and info->bytestreamSize then holds the size of the
   rewritten stream. */
VEXA_API vexaStatus_t vexaJpegDecoderCreate(vexaJpegDecoderHandle_t* handle,
                                            vexaSurfaceFormat_t surfaceFormat, uint32_t maxWidth,
                                            uint32_t maxHeight,
                                            vexaDeviceSurfaceBufferHandle_t* dstBuffer);
VEXA_API vexaStatus_t vexaJpegDecode(vexaJpegDecoderHandle_t handle, vexaJfifInfo_t* info);
VEXA_API vexaStatus_t vexaJpegDecoderDestroy(vexaJpegDecoderHandle_t handle);
VEXA_API vexaStatus_t vexaJpegDecoderGetAllocatedGpuMemorySize(vexaJpegDecoderHandle_t handle,
                                                               uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_VEXA_H_ */
