// The message the program prints for each status.
#pragma once

#include "vexa/vexa.h"

namespace vexa::app {

// The message for `status` (null for VEXA_OK).
const char* statusMessage(vexaStatus_t status);

// Prints the status's message to standard error; true only for VEXA_OK.
bool reportStatus(vexaStatus_t status);

}  // namespace vexa::app
