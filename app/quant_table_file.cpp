#include "app/quant_table_file.h"

#include <cstdio>
#include <cstring>

namespace vexa::app {

vexaStatus_t readQuantTableFile(const char* path, vexaJpegQuantState_t& tables) {
  std::memset(&tables, 0, sizeof tables);
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return VEXA_IO_ERROR;
  for (int i = 0; i < 128; ++i) {
    int value = 0;
    if (std::fscanf(file, "%d", &value) != 1) break;
    tables.table[i / 64][i % 64] = static_cast<uint16_t>(value);
  }
  std::fclose(file);
  return VEXA_OK;
}

}  // namespace vexa::app
