// Little-endian integers appended to a byte vector, for the file headers we write.
#pragma once

#include <cstdint>
#include <vector>

namespace vexa::app {

inline void putLittleEndian16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline void putLittleEndian32(std::vector<uint8_t>& out, uint32_t value) {
  putLittleEndian16(out, value & 0xFFFF);
  putLittleEndian16(out, value >> 16);
}

}  // namespace vexa::app
