// The -quantTable file: decimal integers separated by white space, 64 for the luminance table,
// then 64 for the chrominance table, in natural order.
#pragma once

#include "vexa/vexa.h"

namespace vexa::app {

// Fills `tables` (tables 2 and 3 stay 0); a short file leaves the rest 0. VEXA_IO_ERROR when the
// file cannot be opened.
vexaStatus_t readQuantTableFile(const char* path, vexaJpegQuantState_t& tables);

}  // namespace vexa::app
