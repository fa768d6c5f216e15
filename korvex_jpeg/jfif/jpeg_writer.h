// The JPEG header from a filled description record: what precedes the encoder's entropy-coded
// data (which already ends with EOI) in a file.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/vexa.h"

namespace vexa {

// Appends SOI, the application segments (or a JFIF APP0), DQT, SOF, DHT, DRI and SOS. Records no
// file can state are refused before anything is appended: VEXA_INVALID_VALUE for a section that is
// not an APPn or COM segment, has more than 65533 bytes or has no data, VEXA_INVALID_TABLE for an
// 8-bit file's quantisation entry above 255 or a Huffman table of more than 256 codes,
// VEXA_INVALID_SIZE for a side above 65535, VEXA_INVALID_VALUE for a format above VEXA_JPEG_420 or
// a restart interval above 65535.
vexaStatus_t BuildJpegHeader(std::vector<uint8_t>& out, uint32_t height, uint32_t width,
                             uint32_t bitsPerChannel, const uint16_t (&quantTables)[4][64],
                             const vexaHuffmanTable_t (&huffmanTables)[4],
                             const vexaJpegScanMap_t& scanMap, vexaJpegFormat_t jpegFormat,
                             uint32_t restartInterval, const vexaJfifExifSection_t* sections,
                             uint32_t sectionCount);

// The four segment writers of the header.
void writeDqt(std::vector<uint8_t>& out, uint32_t tableId, const uint16_t (&table)[64],
              bool sixteenBit);
void writeDht(std::vector<uint8_t>& out, uint32_t tableClass, uint32_t tableId,
              const vexaHuffmanTable_t& table);
void writeSof(std::vector<uint8_t>& out, uint32_t height, uint32_t width, uint32_t bitsPerChannel,
              vexaJpegFormat_t jpegFormat, const vexaJpegScanMap_t& scanMap);
void writeSos(std::vector<uint8_t>& out, vexaJpegFormat_t jpegFormat,
              const vexaJpegScanMap_t& scanMap);

}  // namespace vexa
