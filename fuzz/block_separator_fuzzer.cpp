// Fuzz target: the block separator walking a scan in parts of a few bytes against walking it in
// one part, on arbitrary bytes behind a parsed header. The walk in parts takes a part's records
// only where it meets them in step, so both must end alike: the same status, the same observed
// restart interval and the same new stream. A difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/exception.h"
#include "korvex_jpeg/decode/decoder_geometry.h"
#include "korvex_jpeg/jfif/byte_source.h"
#include "korvex_jpeg/jfif/jpeg_reader.h"
#include "korvex_jpeg/separator/block_separator.h"
#include "korvex_jpeg/separator/skip_tables.h"
#include "korvex_jpeg/tables/huffman_table.h"

namespace {

constexpr uint32_t kMaxMcus = 1u << 16;
constexpr uint32_t kSmallParts = 64;

struct Outcome {
  vexaStatus_t status = VEXA_OK;
  uint32_t interval = 0;
  std::vector<uint8_t> stream;
};

Outcome separate(const vexa::SeparatorInput& input, uint32_t mcus, uint32_t components,
                 uint32_t partBytes, uint32_t interval) {
  Outcome outcome;
  outcome.interval = interval;
  outcome.stream.resize(3 * uint64_t{input.size} + 4096);
  try {
    vexa::BlockSeparator separator(mcus, components, partBytes);
    outcome.stream.resize(
        separator.separate(input, outcome.stream.data(), outcome.stream.size(), outcome.interval));
  } catch (const vexa::vexaException& e) {
    outcome.status = e.status();
    outcome.stream.clear();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexa::MemoryByteSource source(data, size);
  vexaJfifInfo_t record{};
  const vexaStatus_t parsed = vexa::ParseJpegHeader(record, source);
  vexa::freeJpegSections(record);
  if (parsed != VEXA_OK || record.headerSize >= size || record.bitsPerChannel > 8 ||
      record.lossless != 0 || static_cast<uint32_t>(record.jpegFmt) > 3) {
    return 0;
  }
  const vexa::DecodeGeometry geometry =
      vexa::decodeGeometry(record.jpegFmt, record.width, record.height);
  if (geometry.mcuCount == 0 || geometry.mcuCount > kMaxMcus) return 0;
  for (uint32_t c = 0; c < geometry.components; ++c) {
    if (((record.scanMap.componentIndex >> (8 * c)) & 0xFF) >= geometry.components) return 0;
  }

  // The tables as the decoder prepares them for the separator.
  vexaHuffmanTable_t tables[4];
  std::memcpy(tables, record.huffmanTables, sizeof tables);
  vexa::HuffmanTable codes[4];
  std::vector<uint8_t> skipStorage(vexa::kSkipTableBlockBytes + 128);
  uint8_t* skipTables =
      skipStorage.data() + (128 - reinterpret_cast<uintptr_t>(skipStorage.data()) % 128);
  try {
    vexa::extendDcTables(tables);
    for (int t = 0; t < 4; ++t) vexa::buildDecodingTable(codes[t], tables[t]);
    vexa::buildSkipTables(tables, skipTables);
  } catch (const vexa::vexaException&) {
    return 0;
  }
  const vexa::McuDesc scan = vexa::scanOrderLayout(
      geometry.frameLayout, record.scanMap.componentIndex, geometry.components);
  vexa::SeparatorInput input{};
  input.stream = data + record.headerSize;
  input.size = static_cast<uint32_t>(size - record.headerSize);
  input.mcuCount = geometry.mcuCount;
  input.componentCount = geometry.components;
  for (uint32_t c = 0; c < geometry.components; ++c) {
    input.components[c] = {scan.verticalBlocks[c], scan.horizontalBlocks[c],
                           (record.scanMap.dcHuffmanTableId >> (8 * c)) & 0xFF,
                           (record.scanMap.acHuffmanTableId >> (8 * c)) & 0xFF};
  }
  input.skipTables = skipTables;
  input.tables = codes;

  const uint32_t interval =
      record.restartInterval == 0 ? vexa::kRewrittenSegmentMcus : record.restartInterval;
  const Outcome whole = separate(input, geometry.mcuCount, geometry.components,
                                 std::numeric_limits<uint32_t>::max(), interval);
  const Outcome inParts =
      separate(input, geometry.mcuCount, geometry.components, kSmallParts, interval);
  if (whole.status != inParts.status || whole.interval != inParts.interval ||
      whole.stream != inParts.stream) {
    std::abort();
  }
  return 0;
}
