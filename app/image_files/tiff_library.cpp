/*
 * Loads the TIFF library at run time with dlopen and resolves the functions the reader calls into
 * one static TiffLibrary table. tiffLibrary runs the load once, the first time it is asked, and
 * afterwards returns the same table. When the library or any function is missing it returns null,
 * after one message on stderr saying why.
 */
#include "app/image_files/tiff_library.h"

#include <dlfcn.h>

#include <cstdio>

namespace vexa::app {
namespace {

// A null result from dlsym makes the && chain in load stop at the first missing function.
template <class Function>
bool resolve(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

const TiffLibrary* load() {
  static TiffLibrary functions;
  // The library the program was built against, by its run-time name (VEXA_LIBTIFF_SONAME).
  void* library = dlopen(VEXA_LIBTIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves the library's own references when dlopen loads it, so a broken install fails
  // here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope.
  if (library == nullptr) {
    std::fprintf(stderr, "TIFF files cannot be read: %s\n", dlerror());
    return nullptr;
  }
  TiffLibrary& f = functions;
  const bool complete =
      resolve(library, "TIFFOpen", &f.open) && resolve(library, "TIFFClose", &f.close) &&
      resolve(library, "TIFFGetField", &f.getField) &&
      resolve(library, "TIFFGetFieldDefaulted", &f.getFieldDefaulted) &&
      resolve(library, "TIFFIsTiled", &f.isTiled) &&
      resolve(library, "TIFFNumberOfDirectories", &f.numberOfDirectories) &&
      resolve(library, "TIFFScanlineSize", &f.scanlineSize) &&
      resolve(library, "TIFFReadScanline", &f.readScanline) &&
      resolve(library, "TIFFTileSize", &f.tileSize) &&
      resolve(library, "TIFFTileRowSize", &f.tileRowSize) &&
      resolve(library, "TIFFReadTile", &f.readTile) &&
      resolve(library, "TIFFSetErrorHandler", &f.setErrorHandler) &&
      resolve(library, "TIFFSetWarningHandler", &f.setWarningHandler) &&
      resolve(library, "_TIFFmalloc", &f.allocate) && resolve(library, "_TIFFfree", &f.free);
  // A partly filled table is never returned, and the library stays loaded either way.
  if (!complete) {
    std::fprintf(stderr, "TIFF files cannot be read: %s lacks %s\n", VEXA_LIBTIFF_SONAME,
                 "a function the reader needs");
    return nullptr;
  }
  // Kept loaded for the rest of the process: its functions may be called from any thread.
  return &functions;
}

}  // namespace

const TiffLibrary* tiffLibrary() {
  // A function-local static is initialised once, even under concurrent first calls. A failed load
  // therefore stays null for the rest of the process, and its message is printed only once.
  static const TiffLibrary* const loaded = load();
  return loaded;
}

}  // namespace vexa::app
