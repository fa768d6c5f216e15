// How the decoder's tile kernels store pixels: 32-bit words, never a word past the image's last
// one in a row nor a row past its height, with the samples beyond the width that share a word with
// image samples written as 0. Three-byte pixels are staged in shared scratch so that neighbouring
// lanes store neighbouring words.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/exception.h"
#include "core/gpu/hd.h"
#include "korvex_jpeg/decode/idct_math.h"

namespace vexa {

VEXA_HD inline uint32_t packWord(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}

// Word `word` of the row at `row`: whole where it ends within the row's `pitch` bytes, else only
// the bytes that do. On a GPU rows are word-aligned, so only the first case occurs; the host also
// writes straight into a caller's packed rows, at any address and of any length.
VEXA_HD inline void storeWord(uint8_t* row, uint32_t pitch, uint32_t word, uint32_t value) {
  uint8_t* at = row + 4 * word;
  if (4 * word + 4 <= pitch) {
#if defined(__CUDA_ARCH__)
    *reinterpret_cast<uint32_t*>(at) = value;
#else
    std::memcpy(at, &value, sizeof value);
#endif
    return;
  }
  for (uint32_t i = 0; 4 * word + i < pitch; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An 8-bit plane: the grey surface, or a plane of the planar buffer.
struct BytePlane {
  uint8_t* base;
  uint32_t pitch;  // bytes: a multiple of 4 on a GPU
  uint32_t width;
  uint32_t height;

  // The eight samples of one block row.
  VEXA_HD void storeBlockRow(uint32_t blockRow, uint32_t blockColumn, uint32_t row,
                             uint32_t (&bytes)[8]) const {
    const uint32_t imageRow = blockRow * 8 + row;
    if (imageRow >= height) return;
    const uint32_t first = blockColumn * 8;
    for (uint32_t c = 0; c < 8; ++c) {
      if (first + c >= width) bytes[c] = 0;
    }
    const uint32_t wordsPerRow = (width + 3) / 4;
    uint8_t* target = base + uint64_t{imageRow} * pitch;
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t word = blockColumn * 2 + k;
      if (word < wordsPerRow) {
        storeWord(target, pitch, word,
                  packWord(bytes[4 * k], bytes[4 * k + 1], bytes[4 * k + 2], bytes[4 * k + 3]));
      }
    }
  }
};

// Rows of three-byte pixels of a tile: 8 rows of 32 blocks x 6 words.
struct PixelStaging {
  uint32_t words[8][kTileBlocks * 6];
};

VEXA_HD inline void stagePixels(PixelStaging& staging, uint32_t row, uint32_t slot,
                                const uint32_t (&words)[6]) {
  for (uint32_t k = 0; k < 6; ++k) staging.words[row][slot * 6 + k] = words[k];
}

// A surface of three samples per pixel: bytes, or floats for VEXA_RGB32.
struct PixelSurface {
  uint8_t* base;
  uint32_t pitch;  // bytes: a multiple of 4 on a GPU
  uint32_t width;
  uint32_t height;
  uint32_t blocksAcross;

  // Packs the 24 bytes of eight pixels of block column `blockColumn` into six words, pixels
  // beyond the width as 0.
  VEXA_HD void packRow(uint32_t blockColumn, uint32_t (&bytes)[24], uint32_t (&words)[6]) const {
    for (uint32_t c = 0; c < 8; ++c) {
      if (blockColumn * 8 + c >= width) bytes[3 * c] = bytes[3 * c + 1] = bytes[3 * c + 2] = 0;
    }
    for (uint32_t k = 0; k < 6; ++k) {
      words[k] = packWord(bytes[4 * k], bytes[4 * k + 1], bytes[4 * k + 2], bytes[4 * k + 3]);
    }
  }

  // Lane `lane` of a tile stores six of the staged words; the lanes of a warp store 32
  // consecutive words of one staged row.
  VEXA_HD void storeStaged(const PixelStaging& staging, uint32_t tile, uint32_t lane,
                           uint32_t blockCount) const {
    const uint32_t wordsPerRow = (3 * width + 3) / 4;
    for (uint32_t i = 0; i < 6; ++i) {
      const uint32_t index = i * kTileLanes + lane;
      const uint32_t row = index / (kTileBlocks * 6);
      const uint32_t column = index % (kTileBlocks * 6);
      const uint32_t block = tile * kTileBlocks + column / 6;
      if (block >= blockCount) continue;
      const uint32_t imageRow = block / blocksAcross * 8 + row;
      const uint32_t word = block % blocksAcross * 6 + column % 6;
      if (imageRow >= height || word >= wordsPerRow) continue;
      storeWord(base + uint64_t{imageRow} * pitch, pitch, word, staging.words[row][column]);
    }
  }

  // The six words of one block row, stored in place.
  VEXA_HD void storeRow(uint32_t blockRow, uint32_t blockColumn, uint32_t row,
                        const uint32_t (&words)[6]) const {
    const uint32_t imageRow = blockRow * 8 + row;
    if (imageRow >= height) return;
    const uint32_t wordsPerRow = (3 * width + 3) / 4;
    uint8_t* target = base + uint64_t{imageRow} * pitch;
    for (uint32_t k = 0; k < 6; ++k) {
      if (blockColumn * 6 + k < wordsPerRow)
        storeWord(target, pitch, blockColumn * 6 + k, words[k]);
    }
  }

  // VEXA_RGB32: the eight pixels of a block row as three floats each, pixels beyond the width
  // not written.
  VEXA_HD void storeFloatRow(uint32_t blockRow, uint32_t blockColumn, uint32_t row,
                             const uint32_t (&bytes)[24]) const {
    const uint32_t imageRow = blockRow * 8 + row;
    if (imageRow >= height) return;
    float* pixels = reinterpret_cast<float*>(base + uint64_t{imageRow} * pitch);
    for (uint32_t c = 0; c < 8; ++c) {
      const uint32_t column = blockColumn * 8 + c;
      if (column >= width) continue;
      for (uint32_t k = 0; k < 3; ++k)
        pixels[3 * column + k] = static_cast<float>(bytes[3 * c + k]);
    }
  }
};

// The launchers' check of a target: word-aligned rows (VEXA_UNALIGNED_DATA) at least
// `rowBytes` long (VEXA_INVALID_VALUE).
inline void checkStoreTarget(const void* base, uint64_t pitch, uint64_t rowBytes) {
  if (reinterpret_cast<uintptr_t>(base) % 4 != 0 || pitch % 4 != 0) VEXA_THROW(VEXA_UNALIGNED_DATA);
  if (pitch < rowBytes) VEXA_THROW(VEXA_INVALID_VALUE);
}

}  // namespace vexa
