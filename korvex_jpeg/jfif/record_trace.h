// The trace block of a JPEG description record, shared by the encoder and decoder interfaces.
#pragma once

#include "vexa/vexa.h"

namespace vexa {

class Tracer;

void traceRecord(Tracer& trace, const vexaJfifInfo_t* record);

}  // namespace vexa
