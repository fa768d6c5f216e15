/*
 * Looks up options in the raw argument vector: flags match on the key before any '=', string
 * values come from the following argument and are trimmed in place, and integers parse that
 * string.
 */
#include "app/command_line.h"

#include <strings.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vexa::app {
namespace {

// The argument without its leading dashes; an argument of dashes only is kept whole.
const char* withoutDashes(const char* argument) {
  const char* rest = argument;
  while (*rest == '-') ++rest;
  // So that '-' or '--' on its own is compared as written rather than as an empty key.
  return *rest == '\0' ? argument : rest;
}

}  // namespace

bool CommandLine::flag(const char* name) const {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc_; ++i) {
    const char* rest = withoutDashes(argv_[i]);
    const char* equals = std::strchr(rest, '=');
    const size_t keyLength = equals ? static_cast<size_t>(equals - rest) : std::strlen(rest);
    if (keyLength == length && strncasecmp(rest, name, length) == 0) return true;
  }
  return false;
}

char* CommandLine::string(const char* name) const {
  for (int i = 1; i < argc_; ++i) {
    if (strcasecmp(withoutDashes(argv_[i]), name) != 0) continue;
    // A name given as the last argument has no value and counts as absent; no later occurrence is
    // tried.
    if (i + 1 >= argc_) return nullptr;
    char* value = argv_[i + 1];
    size_t length = std::strlen(value);
    while (length > 0 && std::isspace(static_cast<unsigned char>(value[length - 1]))) {
      // Trimming writes into argv itself, so every later lookup of this value sees it shortened.
      value[--length] = '\0';
    }
    return value;
  }
  return nullptr;
}

int CommandLine::integer(const char* name) const { return integer(name, 0); }

int CommandLine::integer(const char* name, int absent) const {
  const char* value = string(name);
  if (value == nullptr) return absent;
  // atoi's reading, but out-of-range numbers saturate instead of being undefined.
  const long number = std::strtol(value, nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

}  // namespace vexa::app
