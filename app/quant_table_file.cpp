/*
 * Reads quantisation tables from a text file into zeroed tables. Words separated by white space
 * are parsed one at a time, 64 entries per table, and reading stops at the first bad word, at the
 * first value out of range, or once enough numbers have been read.
 */
#include "app/quant_table_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexa::app {

vexaStatus_t readQuantTableFile(const char* path, QuantTableUse use, vexaJpegQuantState_t& tables) {
  // Zeroing first means any table left unread, including entries after a failure, holds 0.
  std::memset(&tables, 0, sizeof tables);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "%s: cannot open the quantisation table file: %s\n", path,
                 std::strerror(errno));
    return VEXA_IO_ERROR;
  }
  // For example, an 8-bit colour image needs 128 numbers, each in 1..255.
  const int needed = use.luminanceOnly ? 64 : 128;
  const long limit = use.twelveBit ? 32767 : 255;
  vexaStatus_t status = VEXA_OK;
  int count = 0;
  // A longer word is read in pieces of 31 characters, of which the first is out of range.
  char word[32];
  // Anything after the numbers the image needs is not read, as before.
  for (; count < needed && std::fscanf(file, "%31s", word) == 1; ++count) {
    char* end = nullptr;
    // errno is cleared so that an overflow in strtol can be detected, while end catches words with
    // trailing characters such as "12x".
    errno = 0;
    const long value = std::strtol(word, &end, 10);
    if (end == word || *end != '\0' || errno != 0) {
      std::fprintf(stderr, "%s: \"%s\" is not a number\n", path, word);
      status = VEXA_INVALID_TABLE;
      break;
    }
    if (value < 1 || value > limit) {
      std::fprintf(stderr,
                   "%s: quantisation value %ld (table %d, entry %d) is outside 1..%ld for %d-bit "
                   "images\n",
                   path, value, count / 64, count % 64, limit, use.twelveBit ? 12 : 8);
      status = VEXA_INVALID_TABLE;
      break;
    }
    // Entry 70, for instance, goes to table 1 at index 6.
    tables.table[count / 64][count % 64] = static_cast<uint16_t>(value);
  }
  std::fclose(file);
  // A file reaches here with status still OK only if it ran out of words.
  if (status == VEXA_OK && count < needed) {
    std::fprintf(stderr,
                 "%s: the quantisation table file holds %d numbers; %d are needed (64 for the "
                 "luminance table%s)\n",
                 path, count, needed, use.luminanceOnly ? "" : ", then 64 for the chrominance");
    status = VEXA_INVALID_TABLE;
  }
  return status;
}

}  // namespace vexa::app
