// The name under which the trace prints a status.
#pragma once

#include "vexa/vexa.h"

namespace vexa {

const char* statusName(vexaStatus_t status);

}  // namespace vexa
