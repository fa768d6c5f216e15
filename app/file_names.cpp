/*
 * Classifies file names by extension, ignoring case, and from an input and an output name decides
 * which of the two fits its class.
 */
#include "app/file_names.h"

#include <strings.h>
#include <cstring>

namespace vexa::app {

bool hasExtensionIn(const char* name, ExtensionClass extensions) {
  const char* dot = std::strrchr(name, '.');
  // A name without a dot is compared whole, so "bmp" matches neither shown class, whose entries
  // all begin with '.'.
  const char* extension = dot ? dot : name;
  for (const char* candidate : extensions) {
    if (strcasecmp(extension, candidate) == 0) return true;
  }
  return false;
}

Direction checkDirection(const char* input, ExtensionClass inputClass, const char* output,
                         ExtensionClass outputClass) {
  const bool outputFits = output != nullptr && hasExtensionIn(output, outputClass);
  // No input but an output gives kBadInput. An unfitting input gives kBadInput when the output
  // fits and kNeither otherwise. A fitting input gives kAcceptable or kBadOutput, depending on the
  // output.
  if (input == nullptr || !hasExtensionIn(input, inputClass)) {
    if (input == nullptr && output != nullptr) return Direction::kBadInput;
    return outputFits ? Direction::kBadInput : Direction::kNeither;
  }
  return outputFits ? Direction::kAcceptable : Direction::kBadOutput;
}

}  // namespace vexa::app
