// The JPEG header parser: baseline and extended sequential Huffman JPEG (and lossless frames, for
// the decoders to refuse), one or three components in one scan.
#pragma once

#include <string>

#include "korvex_jpeg/jfif/byte_source.h"
#include "vexa/vexa.h"

namespace vexa {

// Fills `record` from the stream and leaves the stream just after the scan header. The record's
// sections are malloc'ed and belong to the caller (freeJpegSections). A coding process or colour
// space the decoders do not take is explained in `refusal` (when not null) for the caller to show.
vexaStatus_t ParseJpegHeader(vexaJfifInfo_t& record, ByteSource& in,
                             std::string* refusal = nullptr);

// Frees the record's sections and clears them.
void freeJpegSections(vexaJfifInfo_t& record);

}  // namespace vexa
