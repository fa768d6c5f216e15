// vexaStatusString: what each status means, for people reading a caller's error message.
#include "vexa/vexa.h"

// Returns string literals with static storage, so the pointer stays valid for the life of the
// process and must not be freed.
const char* vexaStatusString(vexaStatus_t status) {
  // Unlike the trace's names, every status here has its own text, including VEXA_END_OF_STREAM and
  // VEXA_INSUFFICIENT_DRIVER, so no two statuses share a message.
  switch (status) {
    case VEXA_OK: return "success";
    case VEXA_INVALID_DEVICE: return "no usable device";
    case VEXA_INCOMPATIBLE_DEVICE: return "the device is too old for this library";
    case VEXA_INSUFFICIENT_DEVICE_MEMORY: return "not enough device memory";
    case VEXA_INSUFFICIENT_HOST_MEMORY: return "not enough host memory";
    case VEXA_INVALID_HANDLE: return "invalid or destroyed handle";
    case VEXA_INVALID_VALUE: return "invalid argument";
    case VEXA_UNAPPLICABLE_OPERATION: return "the operation does not apply to this data";
    // Raised by MemBlock::reserve, among other places, when a size would overflow the block.
    case VEXA_INVALID_SIZE: return "invalid size: too large for the component or the buffer";
    case VEXA_UNALIGNED_DATA: return "buffer address or pitch not aligned";
    case VEXA_INVALID_TABLE: return "invalid quantisation or Huffman table";
    case VEXA_BITSTREAM_CORRUPT: return "corrupt or truncated JPEG data";
    case VEXA_EXECUTION_FAILURE: return "device execution failed";
    case VEXA_INTERNAL_ERROR: return "internal error";
    case VEXA_UNSUPPORTED_SURFACE: return "unsupported pixel format";
    case VEXA_IO_ERROR: return "file input or output failed";
    case VEXA_INVALID_FORMAT: return "not a valid JPEG file";
    case VEXA_UNSUPPORTED_FORMAT: return "JPEG coding process or layout not supported";
    // Listed here although the trace's name table prints it as "other".
    case VEXA_END_OF_STREAM: return "end of stream";
    case VEXA_CHILD_PROCESS_ERROR: return "child process failed";
    case VEXA_TIMEOUT: return "timed out";
    case VEXA_OPEN_FILE_ERROR: return "file could not be opened";
    case VEXA_UNRECOGNIZED_ERROR: return "unrecognised error";
    case VEXA_INSUFFICIENT_DRIVER: return "the device driver is too old";
    // Values outside the enumeration, such as a cast integer, get this text rather than a null
    // pointer.
    default: return "unknown status";
  }
}
