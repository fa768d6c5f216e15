/*
 * Parses a JPEG header up to the first scan header into a zeroed description record.
 * HeaderParser::run finds the start-of-image pair, then walks the markers and hands frame, table,
 * restart and application segments to member functions that read through the ByteSource and fill
 * the record. The scan header completes the scan map, fills absent Huffman tables with standard
 * ones and moves the collected sections into the record. Errors travel as ParseError or EndOfInput
 * exceptions, which ParseJpegHeader turns into status codes.
 */
#include "korvex_jpeg/jfif/jpeg_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

// Carries a status out of nested reads up to ParseJpegHeader.
struct ParseError {
  vexaStatus_t status;
};

[[noreturn]] void fail(vexaStatus_t status) { throw ParseError{status}; }

// Sections found so far; freed unless handed to the record.
class SectionList {
 public:
  ~SectionList() {
    for (vexaJfifExifSection_t& section : sections_) std::free(section.data);
  }
  void add(int32_t marker, uint8_t* data, uint32_t size) {
    sections_.push_back({marker, data, size});
  }
  // Copies the entries into one malloc'ed array owned by the record, then empties the list so the
  // destructor no longer frees their data; with no sections the record keeps null and zero.
  void moveInto(vexaJfifInfo_t& record) {
    if (sections_.empty()) return;
    auto* array = static_cast<vexaJfifExifSection_t*>(
        std::malloc(sections_.size() * sizeof(vexaJfifExifSection_t)));
    // On failure the list still owns every section, so its destructor frees them.
    if (array == nullptr) fail(VEXA_INSUFFICIENT_HOST_MEMORY);
    std::copy(sections_.begin(), sections_.end(), array);
    record.exifSections = array;
    record.exifSectionsCount = static_cast<uint32_t>(sections_.size());
    sections_.clear();
  }

 private:
  std::vector<vexaJfifExifSection_t> sections_;
};

class HeaderParser {
 public:
  HeaderParser(vexaJfifInfo_t& record, ByteSource& in, std::string* refusal)
      : record_(record), in_(in), refusal_(refusal) {}

  vexaStatus_t run();

 private:
  uint32_t u8() { return in_.next(); }
  // Two statements fix the read order, which one expression with two next() calls would leave
  // open; the value is big-endian, so bytes 0x01 0x2C give 300.
  uint32_t u16() {
    const uint32_t high = in_.next();
    return high << 8 | in_.next();
  }
  // A segment's length field; the payload that follows is length - 2 bytes.
  uint32_t segmentLength() {
    const uint32_t length = u16();
    // Lengths 0 and 1 are refused so that length - 2 cannot wrap to a huge payload size.
    if (length < 2) fail(VEXA_INVALID_FORMAT);
    return length;
  }

  void frameHeader(bool lossless);
  void quantTables();
  void huffmanTables();
  void restartInterval();
  void applicationSegment(uint8_t marker);
  void scanHeader();
  void supplyMissingHuffmanTables();
  bool componentsAreRgb() const;
  void say(const char* message) const {
    if (refusal_ != nullptr) *refusal_ = message;
  }

  vexaJfifInfo_t& record_;
  ByteSource& in_;
  std::string* refusal_;
  SectionList sections_;
  bool frameSeen_ = false;
  bool restartSeen_ = false;
  bool huffmanDefined_[4] = {};
  uint32_t components_ = 0;
  uint8_t componentIds_[3] = {};
  bool jfifSeen_ = false;
  bool adobeSeen_ = false;
  uint8_t adobeTransform_ = 0;
};

void HeaderParser::frameHeader(bool lossless) {
  // A second frame header would give the scan another size than the one first declared, which
  // callers may already have sized their buffers by; libjpeg refuses such files too.
  if (frameSeen_) fail(VEXA_INVALID_FORMAT);
  const uint32_t length = u16();
  const uint32_t precision = u8();
  const uint32_t height = u16();
  const uint32_t width = u16();
  const uint32_t count = u8();
  // The length counts itself, precision, height, width and count (8 bytes) plus three bytes per
  // component: 17 for three components.
  if (length != 3 * count + 8) fail(VEXA_INVALID_FORMAT);
  record_.lossless = lossless ? 1 : 0;
  record_.bitsPerChannel = precision;
  record_.height = height;
  record_.width = width;
  // Lossless frames may have one or two components and DCT frames one or three; this check runs
  // before the loop, so at most three components are read.
  const bool countAccepted = lossless ? count == 1 || count == 2 : count == 1 || count == 3;
  if (!countAccepted) fail(VEXA_UNSUPPORTED_FORMAT);
  // A zero height is to come from a DNL segment, which nothing here reads.
  if (width == 0 || height == 0) fail(VEXA_INVALID_FORMAT);

  uint8_t sampling[3] = {};
  record_.scanMap.quantTableId = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = u8();
    const uint32_t factors = u8();
    const uint32_t table = u8();
    if (table > 3) fail(VEXA_INVALID_FORMAT);
    for (uint32_t earlier = 0; earlier < i; ++earlier) {
      if (componentIds_[earlier] == id) fail(VEXA_INVALID_FORMAT);
    }
    if (i < 3) {
      componentIds_[i] = static_cast<uint8_t>(id);
      sampling[i] = static_cast<uint8_t>(factors);
    }
    // One byte per component: tables 0, 1, 1 for three components pack to 0x010100.
    record_.scanMap.quantTableId |= table << (8 * i);
  }
  components_ = count;

  if (count == 1 || lossless) {
    // A lone component's scan is not interleaved: one block per MCU, whatever factors (legal
    // ones, 1 to 4) it declares.
    const uint32_t horizontal = sampling[0] >> 4, vertical = sampling[0] & 0x0F;
    if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4) {
      fail(VEXA_INVALID_FORMAT);
    }
    // A two-component lossless frame needs 1x1 sampling on its first component.
    if (count > 1 && sampling[0] != 0x11) fail(VEXA_INVALID_FORMAT);
    record_.jpegFmt = VEXA_JPEG_GRAYSCALE;
  } else {
    // Only the first component may be subsampled: 0x21 (two across, one down) is 4:2:2 and 0x22 is
    // 4:2:0.
    if (sampling[1] != 0x11 || sampling[2] != 0x11) fail(VEXA_INVALID_FORMAT);
    switch (sampling[0]) {
      case 0x11: record_.jpegFmt = VEXA_JPEG_444; break;
      case 0x21: record_.jpegFmt = VEXA_JPEG_422; break;
      case 0x22: record_.jpegFmt = VEXA_JPEG_420; break;
      default: fail(VEXA_INVALID_FORMAT);
    }
  }
  frameSeen_ = true;
}

void HeaderParser::quantTables() {
  // One segment may hold several tables of 65 bytes (8-bit) or 129 bytes (16-bit) each, so a
  // length of 132 holds two 8-bit tables.
  uint32_t remaining = segmentLength() - 2;
  while (remaining > 0) {
    const uint32_t precisionAndId = u8();
    const uint32_t id = precisionAndId & 0x0F;
    const uint32_t precision = precisionAndId >> 4;
    const bool sixteenBit = precision == 1;
    const uint32_t size = 1 + 64 * (sixteenBit ? 2 : 1);
    if (id >= 4 || precision > 1 || size > remaining) fail(VEXA_INVALID_FORMAT);
    for (uint16_t& entry : record_.quantTables[id]) {
      entry = static_cast<uint16_t>(sixteenBit ? u16() : u8());
    }
    remaining -= size;
  }
}

void HeaderParser::huffmanTables() {
  uint32_t remaining = segmentLength() - 2;
  while (remaining > 0) {
    const uint32_t classAndId = u8();
    const uint32_t tableClass = classAndId >> 4;
    const uint32_t id = classAndId & 0x0F;
    if (tableClass > 1 || id > 1 || remaining < 17) fail(VEXA_INVALID_FORMAT);
    // Class 0 is DC and 1 is AC, so class 1 id 1 lands in slot 3, after DC 0, DC 1 and AC 0.
    vexaHuffmanTable_t& table = record_.huffmanTables[tableClass * 2 + id];
    in_.read(table.bucket, 16);
    // Clears values left by an earlier definition of the same slot, since only `symbols` of them
    // are read.
    std::memset(table.value, 0, sizeof table.value);
    uint32_t symbols = 0;
    for (uint8_t count : table.bucket) symbols += count;
    // The 17 covers the class/id byte and the 16 bucket counts.
    if (symbols > 256 || 17 + symbols > remaining) fail(VEXA_INVALID_FORMAT);
    in_.read(table.value, symbols);
    huffmanDefined_[tableClass * 2 + id] = true;
    remaining -= 17 + symbols;
  }
}

void HeaderParser::restartInterval() {
  const uint32_t length = u16();
  const uint32_t interval = u16();
  if (length != 4) fail(VEXA_INVALID_FORMAT);
  record_.restartInterval = interval;
  restartSeen_ = true;
}

void HeaderParser::applicationSegment(uint8_t marker) {
  const uint32_t size = segmentLength() - 2;
  // Allocates one extra byte to zero-terminate the payload; the stored size leaves that byte out.
  auto* data = static_cast<uint8_t*>(std::malloc(size + 1));
  if (data == nullptr) fail(VEXA_INSUFFICIENT_HOST_MEMORY);
  std::unique_ptr<uint8_t, decltype(&std::free)> owned(data, &std::free);
  in_.read(data, size);
  data[size] = 0;
  // The 5-byte compare includes the zero after "JFIF".
  if (marker == 0xE0 && size >= 5 && std::memcmp(data, "JFIF", 5) == 0) jfifSeen_ = true;
  if (marker == 0xEE && size >= 12 && std::memcmp(data, "Adobe", 5) == 0) {
    adobeSeen_ = true;
    adobeTransform_ = data[11];
  }
  // Stored as marker - 256, so 0xE1 becomes -31; the writer masks this with 0xFFFF, which restores
  // 0xFFE1.
  sections_.add(static_cast<int32_t>(marker) - 256, owned.release(), size);
}

void HeaderParser::scanHeader() {
  const uint32_t length = u16();
  const uint32_t count = u8();
  // The length counts itself, the count byte, three spectral bytes and two bytes per component: 12
  // for three components.
  if (length != 2 * count + 6) fail(VEXA_INVALID_FORMAT);
  if (count != components_) fail(VEXA_UNSUPPORTED_FORMAT);

  vexaJpegScanMap_t& map = record_.scanMap;
  map.dcHuffmanTableId = map.acHuffmanTableId = map.componentIndex = 0;
  std::vector<uint32_t> selectors;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t selector = u8();
    const uint32_t tables = u8();
    const uint32_t dc = tables >> 4;
    const uint32_t ac = tables & 0x0F;
    // Only tables 0 and 1 of each class exist in the record.
    if (dc > 1 || ac > 1) fail(VEXA_INVALID_FORMAT);
    const uint8_t* frameIndex =
        std::find(componentIds_, componentIds_ + components_, static_cast<uint8_t>(selector));
    if (frameIndex == componentIds_ + components_) fail(VEXA_INVALID_FORMAT);
    selectors.push_back(selector);
    map.dcHuffmanTableId |= dc << (8 * i);
    map.acHuffmanTableId |= ac << (8 * i);
    // The selector's position among the frame ids: with ids 1, 2, 3, selector 3 puts 2 in byte i.
    map.componentIndex |= static_cast<uint32_t>(frameIndex - componentIds_) << (8 * i);
  }
  // Sorting lets adjacent_find catch a selector named twice.
  std::sort(selectors.begin(), selectors.end());
  if (std::adjacent_find(selectors.begin(), selectors.end()) != selectors.end()) {
    fail(VEXA_INVALID_FORMAT);
  }
  map.scanComponents = count;

  const uint32_t start = u8();
  const uint32_t end = u8();
  const uint32_t approximation = u8();
  if (record_.lossless) {
    // In a lossless scan Ss is the predictor (1 to 7), Se must be 0 and the high approximation
    // nibble 0; the low nibble is not checked.
    if (start < 1 || start > 7 || end != 0 || (approximation >> 4) != 0) {
      fail(VEXA_UNSUPPORTED_FORMAT);
    }
    record_.predictor = static_cast<int32_t>(start);
  } else {
    if (start != 0 || end != 63 || approximation != 0) fail(VEXA_UNSUPPORTED_FORMAT);
    record_.predictor = -1;
  }
  // Runs last, once the scan map names the tables each component uses.
  supplyMissingHuffmanTables();
}

// Whether three components hold R, G, B rather than Y, Cb, Cr, by the rules libjpeg applies: a
// JFIF segment means YCbCr, else an Adobe segment's transform 0 means RGB, else component ids
// 'R', 'G', 'B' do.
bool HeaderParser::componentsAreRgb() const {
  if (components_ != 3 || record_.lossless || jfifSeen_) return false;
  if (adobeSeen_) return adobeTransform_ == 0;
  return componentIds_[0] == 'R' && componentIds_[1] == 'G' && componentIds_[2] == 'B';
}

// Motion-JPEG frames leave out their Huffman tables and rely on the standard ones.
void HeaderParser::supplyMissingHuffmanTables() {
  const vexaJpegScanMap_t& map = record_.scanMap;
  // The offset 2 maps AC table ids 0 and 1 to slots 2 and 3.
  for (uint32_t i = 0; i < components_; ++i) {
    const uint32_t dc = (map.dcHuffmanTableId >> (8 * i)) & 0xFF;
    const uint32_t ac = 2 + ((map.acHuffmanTableId >> (8 * i)) & 0xFF);
    for (uint32_t slot : {dc, ac}) {
      if (!huffmanDefined_[slot]) record_.huffmanTables[slot] = standardHuffmanTables()[slot];
    }
  }
}

vexaStatus_t HeaderParser::run() {
  // Zeroing first leaves 0 in every field that no segment sets, restartInterval included.
  std::memset(&record_, 0, sizeof record_);
  record_.lossless = 1;

  // Skips all bytes before the FF D8 start-of-image pair; a stream without that pair ends in
  // EndOfInput, which is reported as invalid format.
  uint8_t previous = in_.next();
  for (uint8_t current = in_.next(); !(previous == 0xFF && current == 0xD8); current = in_.next()) {
    previous = current;
  }

  // afterFF is true right after an FF byte; bytes that do not follow FF are passed over, and
  // repeated FF bytes are treated as fill.
  bool afterFF = false;
  for (;;) {
    const uint8_t byte = in_.next();
    if (!afterFF) {
      afterFF = byte == 0xFF;
      continue;
    }
    if (byte == 0xFF) continue;  // fill
    afterFF = false;
    switch (byte) {
      case 0xC0:
      case 0xC1: frameHeader(false); break;
      case 0xC3: frameHeader(true); break;
      case 0xC2:
      case 0xC6:
        say("JPEG library does not support progressive DCT");
        return VEXA_UNSUPPORTED_FORMAT;
      case 0xC5:
        say("JPEG library does not support sequential DCT");
        return VEXA_UNSUPPORTED_FORMAT;
      case 0xC7:
        say("JPEG library does not support lossless format");
        return VEXA_UNSUPPORTED_FORMAT;
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB:
      case 0xCD:
      case 0xCE:
      case 0xCF: say("JPEG library does not arithmetic coding"); return VEXA_UNSUPPORTED_FORMAT;
      case 0xC4: huffmanTables(); break;
      case 0xDB: quantTables(); break;
      case 0xDD: restartInterval(); break;
      // End of image before any scan returns OK with headerSize 0, which vexaJfifParse refuses.
      case 0xD9: return VEXA_OK;
      case 0xDA:
        if (!frameSeen_) {
          say("Scan marker was not found in file");
          return VEXA_INVALID_FORMAT;
        }
        if (!restartSeen_) record_.restartInterval = 0;
        scanHeader();
        // The decoders convert every colour file from YCbCr: an RGB file would come out in false
        // colours.
        if (componentsAreRgb()) {
          say("JPEG library does not support RGB colour components");
          return VEXA_UNSUPPORTED_FORMAT;
        }
        // Sections move to the record only on this path; every earlier return leaves them to
        // SectionList's destructor.
        sections_.moveInto(record_);
        record_.headerSize = static_cast<uint32_t>(
            std::min<uint64_t>(in_.position(), std::numeric_limits<uint32_t>::max()));
        return VEXA_OK;
      default:
        // APP0 to APP15 and comment segments are kept as sections; any other marker is only
        // skipped by the FF search.
        if ((byte >= 0xE0 && byte <= 0xEF) || byte == 0xFE) applicationSegment(byte);
        break;
    }
  }
}

}  // namespace

vexaStatus_t ParseJpegHeader(vexaJfifInfo_t& record, ByteSource& in, std::string* refusal) {
  try {
    // The temporary parser lives until run returns or throws, so sections it did not move are
    // freed on every path.
    return HeaderParser(record, in, refusal).run();
  } catch (const ParseError& error) {
    return error.status;
  } catch (const EndOfInput&) {
    return VEXA_INVALID_FORMAT;
  } catch (const std::bad_alloc&) {
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  }
}

void freeJpegSections(vexaJfifInfo_t& record) {
  // On a zeroed record the loop does nothing and std::free gets null; clearing the fields makes a
  // second call do nothing too.
  for (uint32_t i = 0; i < record.exifSectionsCount; ++i) std::free(record.exifSections[i].data);
  std::free(record.exifSections);
  record.exifSections = nullptr;
  record.exifSectionsCount = 0;
}

}  // namespace vexa
