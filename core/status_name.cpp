/*
 * Maps each status to the fixed name the trace prints, used by the tracer's status lines.
 */
#include "core/status_name.h"

namespace vexa {

// The trace's established names: 20, 22 and 23 print the names shown below rather than their own,
// and 19 and 24 print "other"; existing traces and the tools reading them use exactly these.
const char* statusName(vexaStatus_t status) {
  switch (status) {
    // Returned names are string literals, so callers never free them.
    case VEXA_OK: return "VEXA_OK";
    case VEXA_INVALID_DEVICE: return "VEXA_INVALID_DEVICE";
    case VEXA_INCOMPATIBLE_DEVICE: return "VEXA_INCOMPATIBLE_DEVICE";
    case VEXA_INSUFFICIENT_DEVICE_MEMORY: return "VEXA_INSUFFICIENT_DEVICE_MEMORY";
    case VEXA_INSUFFICIENT_HOST_MEMORY: return "VEXA_INSUFFICIENT_HOST_MEMORY";
    case VEXA_INVALID_HANDLE: return "VEXA_INVALID_HANDLE";
    case VEXA_INVALID_VALUE: return "VEXA_INVALID_VALUE";
    case VEXA_UNAPPLICABLE_OPERATION: return "VEXA_UNAPPLICABLE_OPERATION";
    case VEXA_INVALID_SIZE: return "VEXA_INVALID_SIZE";
    case VEXA_UNALIGNED_DATA: return "VEXA_UNALIGNED_DATA";
    case VEXA_INVALID_TABLE: return "VEXA_INVALID_TABLE";
    case VEXA_BITSTREAM_CORRUPT: return "VEXA_BITSTREAM_CORRUPT";
    case VEXA_EXECUTION_FAILURE: return "VEXA_EXECUTION_FAILURE";
    case VEXA_INTERNAL_ERROR: return "VEXA_INTERNAL_ERROR";
    case VEXA_UNSUPPORTED_SURFACE: return "VEXA_UNSUPPORTED_SURFACE";
    case VEXA_IO_ERROR: return "VEXA_IO_ERROR";
    case VEXA_INVALID_FORMAT: return "VEXA_INVALID_FORMAT";
    case VEXA_UNSUPPORTED_FORMAT: return "VEXA_UNSUPPORTED_FORMAT";
    case VEXA_TIMEOUT: return "VEXA_TIMEOUT";
    // Because distinct statuses share a printed name, a trace line reading
    // VEXA_UNSUPPORTED_SURFACE may stand for either this status or the real one.
    case VEXA_CHILD_PROCESS_ERROR: return "VEXA_UNSUPPORTED_SURFACE";
    case VEXA_OPEN_FILE_ERROR: return "VEXA_INVALID_FORMAT";
    case VEXA_UNRECOGNIZED_ERROR: return "VEXA_UNSUPPORTED_FORMAT";
    // VEXA_END_OF_STREAM and VEXA_INSUFFICIENT_DRIVER have no case and land here, along with
    // values outside the enumeration.
    default: return "other";
  }
}

}  // namespace vexa
