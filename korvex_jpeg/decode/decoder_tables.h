// The decoder's Huffman table state: the standard tables built once, the cache of the last file's
// own tables (extended for re-segmentation when needed), the skip tables of both, and which set
// the device copy holds, so that consecutive files with the same tables upload nothing.
#pragma once

#include <cstdint>

#include "core/mem_space.h"
#include "korvex_jpeg/decode/huffman_decode.h"
#include "korvex_jpeg/decode/huffman_lookahead.h"
#include "vexa/vexa.h"

namespace vexa {

class DecoderTables {
 public:
  // Declares the page-locked regions in `hostBlock`, before it is allocated.
  void declare(MemBlock& hostBlock);
  // Once the blocks exist: builds the standard records and skip tables, uploads the records.
  void initialize(const Region<huffmanState_t>& device);

  struct Selected {
    const HuffmanTable* records;        // DC 0, DC 1, AC 0, AC 1, as the device holds them
    const HuffmanLookahead* lookahead;  // the same, for the host's fused decoding
    const uint8_t* skipTables;          // null unless asked for
  };
  // Makes the device hold the records of `tables`; with `resegment`, DC tables that can code any
  // absolute value. Skip tables of what the device holds come with `resegment` or `skip`.
  // VEXA_INVALID_TABLE for an unusable table.
  Selected select(const vexaHuffmanTable_t (&tables)[4], bool resegment, bool skip,
                  const Region<huffmanState_t>& device);

 private:
  enum class DeviceHolds { kNothing, kStandard, kCustom };

  void upload(const Region<HuffmanTable>& records, const Region<huffmanState_t>& device);

  Region<HuffmanTable> standardRecords_;
  Region<HuffmanTable> customRecords_;
  Region<vexaHuffmanTable_t> cacheSource_;  // the file's tables as they came
  Region<vexaHuffmanTable_t> cache_;        // the same, DC tables extended when cacheExtended_
  Region<HuffmanLookahead> lookahead_;      // of the records the device holds
  Region<uint8_t> standardSkip_;
  Region<uint8_t> customSkip_;
  DeviceHolds deviceHolds_ = DeviceHolds::kNothing;
  bool cacheValid_ = false;
  bool cacheExtended_ = false;
  bool customSkipDirty_ = true;
};

}  // namespace vexa
