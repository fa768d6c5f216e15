// File-name extension classes and the encode/decode direction they decide.
#pragma once

#include <initializer_list>

namespace vexa::app {

using ExtensionClass = std::initializer_list<const char*>;

inline constexpr ExtensionClass kUncompressedExtensions = {".bmp", ".ppm", ".pgm", ".tif", ".tiff"};
inline constexpr ExtensionClass kJpegExtensions = {".jpg", ".jpeg", ".jfif"};

// Whether the name's extension (from its last '.', or the whole name without one) is one of the
// class's, ignoring case.
bool hasExtensionIn(const char* name, ExtensionClass extensions);

enum class Direction {
  kAcceptable = 0,
  kBadInput = 1,
  kBadOutput = 2,
  kNeither = 3,
};

// Whether `input` and `output` fit their classes; a missing name never fits.
Direction checkDirection(const char* input, ExtensionClass inputClass, const char* output,
                         ExtensionClass outputClass);

}  // namespace vexa::app
