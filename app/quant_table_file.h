// The -quantTable file: decimal integers separated by white space, 64 for the luminance table,
// then 64 for the chrominance table, in natural order.
#pragma once

#include <cstdint>

#include "vexa/vexa.h"

namespace vexa::app {

// What the tables will quantise: the sample depth bounds the entries (1..255 for 8-bit files,
// whose DQT entries are one byte; 1..32767 for 12-bit ones), and a grey image needs only the
// luminance table.
struct QuantTableUse {
  bool twelveBit;
  bool luminanceOnly;
};

// Fills `tables` (tables 2 and 3 stay 0). A file that cannot be opened is VEXA_IO_ERROR; one that
// holds too few numbers, something else than a number among them, or an entry out of range is
// VEXA_INVALID_TABLE. Either is explained on standard error with the file's name.
vexaStatus_t readQuantTableFile(const char* path, QuantTableUse use, vexaJpegQuantState_t& tables);

}  // namespace vexa::app
