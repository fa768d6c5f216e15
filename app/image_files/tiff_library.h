// libtiff, loaded when the first TIFF file is read: a run that reads none starts without it and
// the seven libraries it brings, whose loading every run would otherwise pay for.
#pragma once

#include <tiffio.h>

namespace vexa::app {

// The functions of libtiff that the reader calls.
struct TiffLibrary {
  decltype(&TIFFOpen) open;
  decltype(&TIFFClose) close;
  decltype(&TIFFGetField) getField;
  decltype(&TIFFGetFieldDefaulted) getFieldDefaulted;
  decltype(&TIFFIsTiled) isTiled;
  decltype(&TIFFNumberOfDirectories) numberOfDirectories;
  decltype(&TIFFScanlineSize) scanlineSize;
  decltype(&TIFFReadScanline) readScanline;
  decltype(&TIFFTileSize) tileSize;
  decltype(&TIFFTileRowSize) tileRowSize;
  decltype(&TIFFReadTile) readTile;
  decltype(&TIFFSetErrorHandler) setErrorHandler;
  decltype(&TIFFSetWarningHandler) setWarningHandler;
  decltype(&_TIFFmalloc) allocate;
  decltype(&_TIFFfree) free;
};

// The library, loaded at the first call (from any thread); null when it cannot be, and then the
// first call says why on standard error.
const TiffLibrary* tiffLibrary();

}  // namespace vexa::app
