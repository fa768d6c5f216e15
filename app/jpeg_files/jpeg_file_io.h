// JPEG files on disk: the header of a file read through the library's parser, and a record
// written with the library's header writer followed by its entropy-coded data.
#pragma once

#include "vexa/vexa.h"

namespace vexa::app {

// Parses the file's headers; bytestreamSize becomes the number of bytes after the scan header.
// A refusal the parser explains is printed on standard error under the file's name.
vexaStatus_t ReadJpegFile(const char* path, vexaJfifInfo_t& record);

// The record's status when it cannot be written (see BuildJpegHeader), VEXA_IO_ERROR when the
// file cannot be created or written; the output name then holds no partial file.
vexaStatus_t WriteJpegFile(const char* path, const vexaJfifInfo_t& record);

}  // namespace vexa::app
