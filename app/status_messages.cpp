/*
 * Maps each library status to the text printed on standard error and prints it; printing it also
 * turns the status into pass or fail. Every message ends with a newline, so reportStatus writes it
 * exactly as it is.
 */
#include "app/status_messages.h"

#include <cstdio>

namespace vexa::app {

const char* statusMessage(vexaStatus_t status) {
  switch (status) {
    // Null marks success, and reportStatus prints nothing for it.
    case VEXA_OK: return nullptr;
    case VEXA_INVALID_DEVICE:
    // The two device statuses share one message.
    case VEXA_INCOMPATIBLE_DEVICE:
      return "Incompatible device or no CUDA-capable devices present\n";
    case VEXA_INSUFFICIENT_DEVICE_MEMORY: return "Image file size exceeds GPU memory limits\n";
    case VEXA_INSUFFICIENT_HOST_MEMORY: return "Image file size exceeds RAM limits\n";
    case VEXA_INVALID_HANDLE: return "Invalid handle\n";
    case VEXA_INVALID_VALUE: return "Invalid API enum value\n";
    case VEXA_UNAPPLICABLE_OPERATION:
      return "This operation cannot be applied for current type of data\n";
    case VEXA_INVALID_SIZE: return "Invalid image dimensions\n";
    case VEXA_UNALIGNED_DATA: return "Buffer base pointers or pitch not properly aligned\n";
    case VEXA_INVALID_TABLE: return "Invalid quantization / Huffman table\n";
    case VEXA_BITSTREAM_CORRUPT: return "Decoding error\n";
    case VEXA_EXECUTION_FAILURE: return "Device execution failure\n";
    case VEXA_INTERNAL_ERROR: return "Internal error\n";
    case VEXA_IO_ERROR: return "Failed to open/access file\n";
    case VEXA_INVALID_FORMAT: return "Invalid file format\n";
    case VEXA_UNSUPPORTED_FORMAT: return "File format is unsupported by the current version\n";
    case VEXA_END_OF_STREAM: return "End of stream\n";
    case VEXA_CHILD_PROCESS_ERROR: return "Error in child process\n";
    case VEXA_TIMEOUT: return "Free buffer item waiting error\n";
    case VEXA_OPEN_FILE_ERROR: return "Open file error\n";
    case VEXA_UNRECOGNIZED_ERROR: return "Unrecognized error\n";
    // Any value without its own case still gets a message, so a failing status always prints
    // something.
    default: return "Unknown statement\n";
  }
}

bool reportStatus(vexaStatus_t status) {
  const char* message = statusMessage(status);
  if (message != nullptr) std::fputs(message, stderr);
  // The result depends on the status itself, not on whether a message was printed.
  return status == VEXA_OK;
}

}  // namespace vexa::app
