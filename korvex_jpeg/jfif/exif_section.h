// The EXIF APP1 block that opens every JPEG file vexa_jpeg writes (unless -noExif).
#pragma once

#include "vexa/vexa.h"

namespace vexa {

// Who builds the block: its maker text differs.
enum class ExifMaker {
  kSingleThread,  // "encoder"
  kBatchThread,   // " encoder"
};

// Makes the block, dated now, the record's only section (marker APP1). The record owns it
// afterwards (freeJpegSections).
vexaStatus_t BuildExifSection(vexaJfifInfo_t& record, ExifMaker maker);

}  // namespace vexa
