// JPEG files from a filled description record: the header built on the host, then the encoder's
// entropy-coded data (which already ends with EOI).
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/vexa.h"

namespace vexa::app {

// Appends SOI, the application segments (or a JFIF APP0), DQT, SOF, DHT, DRI and SOS.
void BuildJpegHeader(std::vector<uint8_t>& out, uint32_t height, uint32_t width,
                     uint32_t bitsPerChannel, const uint16_t (&quantTables)[4][64],
                     const vexaHuffmanTable_t (&huffmanTables)[4], const vexaJpegScanMap_t& scanMap,
                     vexaJpegFormat_t jpegFormat, uint32_t restartInterval,
                     const vexaJfifExifSection_t* sections, uint32_t sectionCount);

// The four segment writers of the header.
void writeDqt(std::vector<uint8_t>& out, uint32_t tableId, const uint16_t (&table)[64],
              bool sixteenBit);
void writeDht(std::vector<uint8_t>& out, uint32_t tableClass, uint32_t tableId,
              const vexaHuffmanTable_t& table);
void writeSof(std::vector<uint8_t>& out, uint32_t height, uint32_t width, uint32_t bitsPerChannel,
              vexaJpegFormat_t jpegFormat, const vexaJpegScanMap_t& scanMap);
void writeSos(std::vector<uint8_t>& out, vexaJpegFormat_t jpegFormat,
              const vexaJpegScanMap_t& scanMap);

// VEXA_IO_ERROR when the file cannot be created or written (a partial file may remain).
vexaStatus_t WriteJpegFile(const char* path, const vexaJfifInfo_t& record);

}  // namespace vexa::app
