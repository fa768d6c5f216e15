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
  VEXA_JPEG_OTHER = 4, /* any other sampling of the components (vexaJpegFileGetInfo only) */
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
   the decoders consume. Quantisation tables are in zigzag order, as a DQT segment stores them; a
   table's entry k is the divisor of the k-th coefficient of the zigzag sequence. */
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
   chrominance. (The record's quantTables, written by the encoder and the parsers and read by the
   decoders and vexaJfifWrite, are in zigzag order, as a DQT segment stores them.) */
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
/* Page-locks `size` bytes of the caller's own memory at `pointer` that the library only reads (a
   source for vexaImportFromHostCopy, for example a file mapped into memory) until
   vexaHostUnregister: it is then taken as vexaMalloc's memory is. VEXA_INVALID_VALUE for no
   memory, a range that overlaps one registered already, or one the device cannot lock; an
   unregistered `pointer` is refused with the same status. */
VEXA_API vexaStatus_t vexaHostRegister(const void* pointer, size_t size);
VEXA_API vexaStatus_t vexaHostUnregister(const void* pointer);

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
/* The same decode into the caller's host memory instead of the surface, rows of `pitch` bytes (at
   least width x channels; VEXA_INVALID_VALUE otherwise), for VEXA_I8 and VEXA_RGB8 decoders
   (VEXA_UNSUPPORTED_SURFACE for the others). On the CPU the pixels are written straight there, rows
   of any address and pitch; with a GPU the decoded surface is copied into it. The call returns
   when the pixels are there. */
VEXA_API vexaStatus_t vexaJpegDecodeInto(vexaJpegDecoderHandle_t handle, vexaJfifInfo_t* info,
                                         void* destination, size_t pitch);
/* Whether the handle's last successful decode got past damage: whole bytes after the last block
   of a segment, or data that ends early at an EOI (the blocks it lacks are decoded as having no
   coefficients). `warning` is "" for whole data, else the damage in words; the string is static. */
VEXA_API vexaStatus_t vexaJpegDecoderGetWarning(vexaJpegDecoderHandle_t handle,
                                                const char** warning);
VEXA_API vexaStatus_t vexaJpegDecoderDestroy(vexaJpegDecoderHandle_t handle);
VEXA_API vexaStatus_t vexaJpegDecoderGetAllocatedGpuMemorySize(vexaJpegDecoderHandle_t handle,
                                                               uint64_t* bytes);

/* Statuses. The message of a status, for people: a static string, never NULL or empty. A number
   that is no status gives "unknown status". */
VEXA_API const char* vexaStatusString(vexaStatus_t status);

/* JPEG files in memory, record level: the header of a file into a record, and a record back into a
   file, for callers of vexaJpegEncode and vexaJpegDecode. Any thread may call them; they keep no
   state.

   vexaJfifParse reads SOI through the first scan header of a baseline or extended sequential
   Huffman file with one or three components in one scan (what vexaJpegDecode takes). On VEXA_OK
   `info` holds the frame, tables, scan map and restart interval, `headerSize` the bytes up to the
   entropy-coded data, `bytestream` points into `data` just after the scan header and
   `bytestreamSize` counts the bytes from there to the end of `data`. The APPn and COM segments are
   in `exifSections`, allocated with malloc and owned by the caller (free each section's data, then
   the array). Statuses: VEXA_INVALID_VALUE for a null argument, VEXA_INVALID_FORMAT for a file that
   is not JPEG or is cut short in its header, VEXA_UNSUPPORTED_FORMAT for other coding processes
   (progressive, arithmetic, lossless, several scans: vexaJpegFileDecode takes most of them).
   Nothing is allocated for the caller when the status is not VEXA_OK.

   vexaJfifWrite writes SOI, the record's sections (or a JFIF APP0 segment when it has none), DQT,
   SOF, DHT, DRI and SOS, then the record's `bytestreamSize` bytes of `bytestream` (the encoder's
   output, which ends with EOI). `written` receives the file's size. VEXA_INVALID_SIZE when the file
   is larger than `capacity` (with the size needed in `written`; nothing is written),
   VEXA_INVALID_VALUE for a section that is not APPn or COM or holds more than 65533 bytes,
   VEXA_INVALID_TABLE for an 8-bit file's quantisation entry above 255 or a Huffman table of more
   than 256 codes. */
VEXA_API vexaStatus_t vexaJfifParse(const uint8_t* data, size_t size, vexaJfifInfo_t* info);
VEXA_API vexaStatus_t vexaJfifWrite(const vexaJfifInfo_t* info, uint8_t* output, size_t capacity,
                                    size_t* written);

/* JPEG files in memory, file level: a whole .jpg into pixels in the caller's memory, and the
   caller's pixels into a whole .jpg. Each handle is used by one thread at a time; handles of
   different threads never interfere. vexaInit must have succeeded first. */

typedef enum {
  VEXA_CODING_BASELINE = 0,    /* SOF0 */
  VEXA_CODING_EXTENDED = 1,    /* SOF1, SOF5, SOF9, SOF13: sequential, 8 or 12 bits */
  VEXA_CODING_PROGRESSIVE = 2, /* SOF2, SOF6, SOF10, SOF14 */
  VEXA_CODING_LOSSLESS = 3,    /* SOF3, SOF7, SOF11, SOF15 */
  VEXA_CODING_RANGE_ = 0x7FFFFFFF
} vexaJpegCodingProcess_t;

typedef enum {
  VEXA_COLOR_GRAY = 0,
  VEXA_COLOR_YCBCR = 1,
  VEXA_COLOR_RGB = 2,
  VEXA_COLOR_CMYK = 3,
  VEXA_COLOR_YCCK = 4,
  /* Two components; four without an Adobe segment are CMYK, as libjpeg reads them. */
  VEXA_COLOR_OTHER = 5,
  VEXA_COLOR_RANGE_ = 0x7FFFFFFF
} vexaJpegColorTransform_t;

/* What a file's headers say, read without decoding. */
typedef struct {
  uint32_t width;
  uint32_t height;
  uint32_t components;
  uint32_t precision;         /* bits per sample: 8, 12, ... */
  vexaJpegFormat_t sampling;  /* VEXA_JPEG_OTHER for any sampling but the four */
  uint8_t samplingFactors[4]; /* horizontal x 16 + vertical, per frame component */
  uint32_t restartInterval;   /* MCUs, 0 without restart markers */
  vexaJpegCodingProcess_t codingProcess;
  bool arithmetic; /* arithmetic rather than Huffman coding */
  vexaJpegColorTransform_t colorTransform;
  uint32_t orientation; /* EXIF orientation 1 to 8; 1 when absent or invalid */
  bool decodable;       /* whether vexaJpegFileDecode takes the file */
} vexaJpegFileInfo_t;

/* The header's facts, from SOI through the first frame header (and the segments before the first
   scan). Any thread may call it. VEXA_INVALID_VALUE for a null argument, VEXA_INVALID_FORMAT when
   no frame header can be read. */
VEXA_API vexaStatus_t vexaJpegFileGetInfo(const uint8_t* data, size_t size,
                                          vexaJpegFileInfo_t* info);

typedef struct vexaJpegFileDecoderStruct* vexaJpegFileDecoderHandle_t;
typedef struct vexaJpegFileEncoderStruct* vexaJpegFileEncoderHandle_t;

/* The most pixels vexaJpegFileDecode decodes unless told otherwise: above the largest pictures
   cameras take (150 MP in one shot, about 400 MP from sensor-shift modes), far below what a
   decompression bomb declares (a 65500 x 65500 file of 50 MB is 4290 MP). */
#define VEXA_DEFAULT_MAX_PIXELS 500000000ull

/* How the chroma of 4:2:2 and 4:2:0 files comes back to full size. */
typedef enum {
  /* Each decoder its own way: vexa's decoder replicates each sample, libjpeg-turbo (for the files
     it decodes) interpolates as its default decode does. */
  VEXA_UPSAMPLING_DEFAULT = 0,
  VEXA_UPSAMPLING_REPLICATE = 1, /* every decoder replicates */
  /* Every decoder interpolates with libjpeg-turbo's triangle filter: each pixel takes 3/4 of the
     chroma sample it lies in and 1/4 of the neighbour on its side, across and (4:2:0) down, the
     picture's edge samples repeated past its edges. vexa's decoder, with its own transform, stays
     within 3 levels of libjpeg-turbo's default decode. Scaled, as in libjpeg-turbo, 4:2:0 has a
     chroma sample per pixel and none is interpolated, nor is any at 1/8. */
  VEXA_UPSAMPLING_SMOOTH = 2,
  VEXA_UPSAMPLING_RANGE_ = 0x7FFFFFFF
} vexaJpegUpsampling_t;

/* How vexaJpegFileDecode lays out the pixels. */
typedef struct {
  /* VEXA_I8: grey (grey files only); VEXA_RGB8: three bytes per pixel, R, G, B (grey files are
     repeated into all three); VEXA_I12 and VEXA_RGB12: 12-bit files, one or three 16-bit samples
     per pixel, interleaved, in host byte order, values 0 to 4095. */
  vexaSurfaceFormat_t outputFormat;
  bool bgr; /* with VEXA_RGB8: B, G, R */
  /* Pictures of more pixels are refused (VEXA_INVALID_SIZE) before any memory is committed for
     them; 0 stands for VEXA_DEFAULT_MAX_PIXELS. */
  uint64_t maxPixels;
  /* A smaller picture straight from the coefficients: 1 (or 0) the full size, 2, 4 or 8 for
     1/2, 1/4 or 1/8 of each side, rounded up as libjpeg rounds. Other values: VEXA_INVALID_VALUE.
   */
  uint32_t scaleDenominator;
  /* When either is not 0, the smallest scale whose picture is at least this wide and high (of the
     upright picture with applyOrientation), in place of scaleDenominator; a minimum larger than
     the picture gives the full size. */
  uint32_t minWidth;
  uint32_t minHeight;
  /* A rectangle of the scaled picture as stored (before any orientation), delivered exactly;
     a width or height of 0: the whole picture. VEXA_INVALID_VALUE for one that leaves it. */
  uint32_t regionX;
  uint32_t regionY;
  uint32_t regionWidth;
  uint32_t regionHeight;
  /* The picture turned upright by its EXIF orientation, last; off by default, as in Pillow. */
  bool applyOrientation;
  vexaJpegUpsampling_t upsampling;
} vexaJpegFileDecodeParameters_t;

/* The width and height vexaJpegFileDecode delivers for the file whose facts `info` holds and these
   parameters (NULL: the stored picture). VEXA_INVALID_VALUE for a null argument, a scale other than
   1, 2, 4 and 8, or a region that leaves the scaled picture. */
VEXA_API vexaStatus_t vexaJpegFileOutputSize(const vexaJpegFileInfo_t* info,
                                             const vexaJpegFileDecodeParameters_t* parameters,
                                             uint32_t* width, uint32_t* height);

/* A decoder of whole files for pictures up to maxWidth x maxHeight; with 0, 0 it is sized by the
   first file and grown when a larger one comes, the growth being the only allocation after
   creation. */
VEXA_API vexaStatus_t vexaJpegFileDecoderCreate(vexaJpegFileDecoderHandle_t* handle,
                                                uint32_t maxWidth, uint32_t maxHeight);
/* Decodes the file (SOI through EOI) into `destination`, rows of `pitch` bytes, which must hold
   height rows of the output format's pixels (vexaJpegFileGetInfo gives the size first). It takes
   8-bit baseline and extended files with one scan (the decoder of vexaJpegDecode, restart markers
   or none), 12-bit files (through the 12-bit libjpeg) and, through libjpeg-turbo, 8-bit files with
   several scans, progressive or arithmetic-coded files, other samplings, RGB components, and CMYK
   and YCCK files, which become RGB as Pillow and web browsers make them (Adobe's inverted CMYK).
   NULL parameters give VEXA_RGB8 for colour files, VEXA_I8 for grey files and VEXA_I12 or
   VEXA_RGB12 for 12-bit files. On the CPU the pixels are written straight into `destination`;
   with a GPU the decoded picture is copied into it. Bytes of a row past its last pixel may be
   overwritten, up to `pitch`. The call returns when the pixels are there.
   Damaged data is decoded as libjpeg-turbo recovers it (vexa's decoder hands such files over):
   the status is VEXA_OK and vexaJpegFileDecoderGetWarning names the damage. Data that ends before
   the picture does is refused as VEXA_BITSTREAM_CORRUPT, the message saying it is truncated.
   Statuses: VEXA_INVALID_VALUE for a null argument or a pitch shorter than a row;
   VEXA_UNSUPPORTED_SURFACE for an output format other than these four; VEXA_INVALID_FORMAT for
   data that is not a JPEG file or whose headers contradict each other; VEXA_UNSUPPORTED_FORMAT for
   a coding process or colour space no route takes (vexaJpegFileDecoderGetMessage says which);
   VEXA_UNAPPLICABLE_OPERATION for an output format the file cannot give (colour as grey, 12-bit
   as 8-bit); VEXA_INVALID_SIZE for a picture larger than the decoder's fixed maximum or of more
   pixels than the parameters' limit (VEXA_DEFAULT_MAX_PIXELS with NULL parameters);
   VEXA_INVALID_TABLE for a Huffman table that cannot code the file's values;
   VEXA_BITSTREAM_CORRUPT for damaged or cut entropy-coded data; VEXA_INSUFFICIENT_HOST_MEMORY or
   VEXA_INSUFFICIENT_DEVICE_MEMORY when a grown decoder does not fit. After a failure the
   destination holds no meaningful picture. */
VEXA_API vexaStatus_t vexaJpegFileDecode(vexaJpegFileDecoderHandle_t handle, const uint8_t* data,
                                         size_t size,
                                         const vexaJpegFileDecodeParameters_t* parameters,
                                         void* destination, size_t pitch);
/* Why the handle's last decode failed, in words ("" after a success); valid until the next call
   on the handle. */
VEXA_API vexaStatus_t vexaJpegFileDecoderGetMessage(vexaJpegFileDecoderHandle_t handle,
                                                    const char** message);
/* The damage the handle's last successful decode got past, in words (libjpeg-turbo's own, such
   as "Corrupt JPEG data: 18 extraneous bytes before marker 0xd9"), or "" when the data was whole;
   valid until the next call on the handle. */
VEXA_API vexaStatus_t vexaJpegFileDecoderGetWarning(vexaJpegFileDecoderHandle_t handle,
                                                    const char** warning);
VEXA_API vexaStatus_t vexaJpegFileDecoderDestroy(vexaJpegFileDecoderHandle_t handle);
/* How many of the host's threads one decode may use: 1 keeps every decode on the calling thread,
   in one pass over the stream where it has no restart markers (for callers that decode many files
   on threads of their own); 0, the default, lets a decode spread over all of them.
   VEXA_INVALID_VALUE for other counts. */
VEXA_API vexaStatus_t vexaJpegFileDecoderSetThreads(vexaJpegFileDecoderHandle_t handle,
                                                    uint32_t threads);
/* The device memory of the decoder's components so far. */
VEXA_API vexaStatus_t
vexaJpegFileDecoderGetAllocatedGpuMemorySize(vexaJpegFileDecoderHandle_t handle, uint64_t* bytes);

/* How vexaJpegFileEncode writes the file. */
typedef struct {
  int32_t quality;           /* 1 to 100 */
  vexaJpegFormat_t sampling; /* VEXA_JPEG_444, _422 or _420 for colour sources; grey sources are
                                always VEXA_JPEG_GRAYSCALE */
  /* The APPn and COM segments to write after SOI, in order (marker 0xFFE0 to 0xFFEF or 0xFFFE,
     at most 65533 bytes each); none: a JFIF APP0 segment. The caller keeps them. */
  const vexaJfifExifSection_t* sections;
  uint32_t sectionCount;
} vexaJpegFileEncodeParameters_t;

/* An encoder for pictures up to maxWidth x maxHeight; 0, 0: sized by the first picture and grown
   when a larger one comes. */
VEXA_API vexaStatus_t vexaJpegFileEncoderCreate(vexaJpegFileEncoderHandle_t* handle,
                                                uint32_t maxWidth, uint32_t maxHeight);
/* Encodes the caller's picture, rows of `pitch` bytes of `sourceFormat` (VEXA_I8, VEXA_RGB8,
   VEXA_BGR8, or VEXA_I12 / VEXA_RGB12 with 16-bit samples of 12 bits for an extended 12-bit file),
   into a complete .jpg in `output`. Baseline (extended for 12 bits), with the standard Huffman
   tables and a restart marker every 30 or 32 blocks: the intervals the encoder codes in
   parallel. NULL parameters give quality 75, 4:4:4 and a JFIF segment. The source is only read, and
   not kept after the call. `written` receives the file's size. VEXA_INVALID_SIZE when the file does
   not fit in `capacity`, with the size needed in `written` (vexaJpegFileEncoderGetMaxSize gives a
   capacity that always fits); the output then holds no file. VEXA_INVALID_VALUE for a null
   argument, a quality outside 1 to 100, a pitch shorter than a row or a section the file cannot
   hold; VEXA_UNSUPPORTED_SURFACE for another source format; VEXA_INVALID_SIZE for a picture larger
   than the encoder's fixed maximum or than 65535 in either direction. */
VEXA_API vexaStatus_t vexaJpegFileEncode(vexaJpegFileEncoderHandle_t handle, const void* source,
                                         size_t pitch, vexaSurfaceFormat_t sourceFormat,
                                         uint32_t width, uint32_t height,
                                         const vexaJpegFileEncodeParameters_t* parameters,
                                         uint8_t* output, size_t capacity, size_t* written);
/* The largest file vexaJpegFileEncode can write for such a picture and parameters. */
VEXA_API vexaStatus_t
vexaJpegFileEncoderGetMaxSize(vexaJpegFileEncoderHandle_t handle, uint32_t width, uint32_t height,
                              vexaSurfaceFormat_t sourceFormat,
                              const vexaJpegFileEncodeParameters_t* parameters, size_t* bytes);
VEXA_API vexaStatus_t vexaJpegFileEncoderDestroy(vexaJpegFileEncoderHandle_t handle);
/* As vexaJpegFileDecoderSetThreads, for encodes. */
VEXA_API vexaStatus_t vexaJpegFileEncoderSetThreads(vexaJpegFileEncoderHandle_t handle,
                                                    uint32_t threads);
/* The device memory of the encoder's components so far. */
VEXA_API vexaStatus_t
vexaJpegFileEncoderGetAllocatedGpuMemorySize(vexaJpegFileEncoderHandle_t handle, uint64_t* bytes);

#ifdef __cplusplus
}
#endif

#endif /* VEXA_VEXA_H_ */
