/*
 * Serializes a description record into a JPEG header that ends with the scan header, so the
 * entropy-coded data can follow it directly. BuildJpegHeader validates the record with
 * checkRecord, then appends start-of-image, the record's sections or a default JFIF APP0, the
 * quantization tables in use, the frame header, the Huffman tables in use, a restart segment and
 * the scan header. Each part is built by a small writer that appends to the same byte vector.
 */
#include "korvex_jpeg/jfif/jpeg_writer.h"

namespace vexa {
namespace {

constexpr uint8_t kJfifApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                   0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

void putBigEndian16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void putMarker(std::vector<uint8_t>& out, uint8_t code) {
  out.push_back(0xFF);
  out.push_back(code);
}

uint32_t componentCount(vexaJpegFormat_t jpegFormat) {
  return jpegFormat == VEXA_JPEG_GRAYSCALE ? 1 : 3;
}

// Packed per-component words keep component i in byte i, so byteOf(0x010100, 1) is 1.
uint8_t byteOf(uint32_t word, uint32_t component) {
  return static_cast<uint8_t>(word >> (8 * component));
}

uint32_t symbolCount(const vexaHuffmanTable_t& table) {
  uint32_t count = 0;
  for (uint8_t bucket : table.bucket) count += bucket;
  return count;
}

// The longest payload a segment's 16-bit length field can state.
constexpr uint32_t kMaxSegmentPayload = 65533;

// Refuses values the writers below cannot encode: sizes beyond 16 bits, unknown formats, sections
// that are not APPn or comments or are too long for their length field, 8-bit quantization entries
// above 255, and Huffman tables with more than 256 symbols.
vexaStatus_t checkRecord(uint32_t height, uint32_t width, uint32_t bitsPerChannel,
                         const uint16_t (&quantTables)[4][64],
                         const vexaHuffmanTable_t (&huffmanTables)[4], vexaJpegFormat_t jpegFormat,
                         uint32_t restartInterval, const vexaJfifExifSection_t* sections,
                         uint32_t sectionCount) {
  if (height > 0xFFFF || width > 0xFFFF) return VEXA_INVALID_SIZE;
  if (static_cast<uint32_t>(jpegFormat) > 3 || restartInterval > 0xFFFF) return VEXA_INVALID_VALUE;
  for (uint32_t i = 0; sections != nullptr && i < sectionCount; ++i) {
    const vexaJfifExifSection_t& section = sections[i];
    // Masking admits both marker forms: -31 and 0xFFE1 each give 0xFFE1.
    const uint32_t marker = static_cast<uint32_t>(section.marker) & 0xFFFF;
    const bool applicationOrComment = (marker >= 0xFFE0 && marker <= 0xFFEF) || marker == 0xFFFE;
    // 65533 plus the length field's own two bytes is 65535, the largest value 16 bits hold.
    if (!applicationOrComment || section.size > kMaxSegmentPayload ||
        (section.size != 0 && section.data == nullptr)) {
      return VEXA_INVALID_VALUE;
    }
  }
  // Only 12-bit output writes 16-bit entries; at any other precision each entry must fit the
  // single byte writeDqt stores.
  if (bitsPerChannel != 12) {
    for (const auto& table : quantTables) {
      for (uint16_t entry : table) {
        if (entry > 255) return VEXA_INVALID_TABLE;
      }
    }
  }
  for (const vexaHuffmanTable_t& table : huffmanTables) {
    if (symbolCount(table) > 256) return VEXA_INVALID_TABLE;
  }
  return VEXA_OK;
}

}  // namespace

void writeDqt(std::vector<uint8_t>& out, uint32_t tableId, const uint16_t (&table)[64],
              bool sixteenBit) {
  putMarker(out, 0xDB);
  // Two length bytes, one precision/id byte and 64 entries of one or two bytes make 67 or 131.
  putBigEndian16(out, sixteenBit ? 131 : 67);
  out.push_back(static_cast<uint8_t>((sixteenBit ? 0x10 : 0x00) + tableId));
  for (uint16_t entry : table) {
    if (sixteenBit) {
      putBigEndian16(out, entry);
    } else {
      out.push_back(static_cast<uint8_t>(entry));
    }
  }
}

void writeDht(std::vector<uint8_t>& out, uint32_t tableClass, uint32_t tableId,
              const vexaHuffmanTable_t& table) {
  const uint32_t symbols = symbolCount(table);
  putMarker(out, 0xC4);
  // Two length bytes, the class/id byte, 16 bucket counts and the symbols make 19 + symbols.
  putBigEndian16(out, 19 + symbols);
  out.push_back(static_cast<uint8_t>(tableClass * 16 + tableId));
  out.insert(out.end(), table.bucket, table.bucket + 16);
  out.insert(out.end(), table.value, table.value + symbols);
}

void writeSof(std::vector<uint8_t>& out, uint32_t height, uint32_t width, uint32_t bitsPerChannel,
              vexaJpegFormat_t jpegFormat, const vexaJpegScanMap_t& scanMap) {
  const uint32_t components = componentCount(jpegFormat);
  // 8-bit output uses the baseline marker and any other precision uses the extended sequential
  // one.
  putMarker(out, bitsPerChannel == 8 ? 0xC0 : 0xC1);
  putBigEndian16(out, 3 * components + 8);
  out.push_back(static_cast<uint8_t>(bitsPerChannel));
  putBigEndian16(out, height);
  putBigEndian16(out, width);
  out.push_back(static_cast<uint8_t>(components));
  // Only the first component carries subsampling: 0x22 for 4:2:0, 0x21 for 4:2:2 and 0x11
  // otherwise, which matches what the reader accepts.
  const uint8_t horizontal = jpegFormat == VEXA_JPEG_422 || jpegFormat == VEXA_JPEG_420 ? 2 : 1;
  const uint8_t vertical = jpegFormat == VEXA_JPEG_420 ? 2 : 1;
  for (uint32_t i = 0; i < components; ++i) {
    // Component ids run from 1 to n, and writeSos names components by index + 1 to match.
    out.push_back(static_cast<uint8_t>(i + 1));
    out.push_back(i == 0 ? static_cast<uint8_t>(horizontal * 16 + vertical) : 0x11);
    out.push_back(byteOf(scanMap.quantTableId, i));
  }
}

void writeSos(std::vector<uint8_t>& out, vexaJpegFormat_t jpegFormat,
              const vexaJpegScanMap_t& scanMap) {
  const uint32_t components = componentCount(jpegFormat);
  putMarker(out, 0xDA);
  putBigEndian16(out, 2 * components + 6);
  out.push_back(static_cast<uint8_t>(components));
  for (uint32_t i = 0; i < components; ++i) {
    out.push_back(static_cast<uint8_t>(byteOf(scanMap.componentIndex, i) + 1));
    out.push_back(static_cast<uint8_t>(byteOf(scanMap.dcHuffmanTableId, i) * 16 +
                                       byteOf(scanMap.acHuffmanTableId, i)));
  }
  // The full spectral range 0 to 63 with no successive approximation, the only DCT scan the reader
  // accepts.
  out.insert(out.end(), {0x00, 0x3F, 0x00});
}

vexaStatus_t BuildJpegHeader(std::vector<uint8_t>& out, uint32_t height, uint32_t width,
                             uint32_t bitsPerChannel, const uint16_t (&quantTables)[4][64],
                             const vexaHuffmanTable_t (&huffmanTables)[4],
                             const vexaJpegScanMap_t& scanMap, vexaJpegFormat_t jpegFormat,
                             uint32_t restartInterval, const vexaJfifExifSection_t* sections,
                             uint32_t sectionCount) {
  const vexaStatus_t status = checkRecord(height, width, bitsPerChannel, quantTables, huffmanTables,
                                          jpegFormat, restartInterval, sections, sectionCount);
  if (status != VEXA_OK) return status;
  const uint32_t components = componentCount(jpegFormat);
  putMarker(out, 0xD8);
  if (sections != nullptr && sectionCount != 0) {
    for (uint32_t i = 0; i < sectionCount; ++i) {
      const vexaJfifExifSection_t& section = sections[i];
      // A record from the reader stores marker - 256, which the mask turns back into the full
      // 0xFFxx marker.
      putBigEndian16(out, static_cast<uint32_t>(section.marker) & 0xFFFF);
      putBigEndian16(out, section.size + 2);
      if (section.size != 0) out.insert(out.end(), section.data, section.data + section.size);
    }
  } else {
    // A record without sections gets this fixed APP0 segment instead.
    out.insert(out.end(), kJfifApp0, kJfifApp0 + sizeof kJfifApp0);
  }

  bool quantUsed[4] = {};
  // Writes only the tables some component uses; & 3 keeps the index among the four tables.
  for (uint32_t i = 0; i < components; ++i) quantUsed[byteOf(scanMap.quantTableId, i) & 3] = true;
  for (uint32_t id = 0; id < 4; ++id) {
    if (quantUsed[id]) writeDqt(out, id, quantTables[id], bitsPerChannel == 12);
  }

  writeSof(out, height, width, bitsPerChannel, jpegFormat, scanMap);

  bool dcUsed[2] = {};
  bool acUsed[2] = {};
  for (uint32_t i = 0; i < components; ++i) {
    const uint8_t dc = byteOf(scanMap.dcHuffmanTableId, i);
    const uint8_t ac = byteOf(scanMap.acHuffmanTableId, i);
    // Ids above 1 get no table segment, since the record holds only two tables per class.
    if (dc < 2) dcUsed[dc] = true;
    if (ac < 2) acUsed[ac] = true;
  }
  for (uint32_t id = 0; id < 2; ++id) {
    if (dcUsed[id]) writeDht(out, 0, id, huffmanTables[id]);
  }
  for (uint32_t id = 0; id < 2; ++id) {
    // AC tables sit after the two DC tables in the record, hence 2 + id.
    if (acUsed[id]) writeDht(out, 1, id, huffmanTables[2 + id]);
  }

  // The restart segment is always written, with 0 when the record sets no interval.
  putMarker(out, 0xDD);
  putBigEndian16(out, 4);
  putBigEndian16(out, restartInterval & 0xFFFF);

  writeSos(out, jpegFormat, scanMap);
  return VEXA_OK;
}

}  // namespace vexa
