// The JPEG header parser: baseline and extended sequential Huffman JPEG (and lossless frames, for
// the decoders to refuse), one or three components in one scan.
#pragma once

#include "app/jpeg_files/byte_source.h"
#include "vexa/vexa.h"

namespace vexa::app {

// Fills `record` from the stream and leaves the stream just after the scan header. The record's
// sections are malloc'ed and belong to the caller (freeJpegSections). A refusal is explained on
// standard error under `name`, or not at all when `name` is null.
vexaStatus_t ParseJpegHeader(vexaJfifInfo_t& record, ByteSource& in, const char* name);

// Parses the file's headers; bytestreamSize becomes the number of bytes after the scan header.
vexaStatus_t ReadJpegFile(const char* path, vexaJfifInfo_t& record);

// Frees the record's sections and clears them.
void freeJpegSections(vexaJfifInfo_t& record);

}  // namespace vexa::app
