/*
 * Keeps the decoder's host-side Huffman tables: decoding records and skip tables for the standard
 * set, and a one-entry cache of the last custom set. declare lays out the regions in a host block
 * and initialize fills the standard ones. select then compares each file's four tables with the
 * standard set byte for byte, or else with the cached copy. deviceHolds_ records which set's
 * records sit in the device state, so a run of files with the same tables uploads them only once.
 */
#include "korvex_jpeg/decode/decoder_tables.h"

#include <cstring>

#include "korvex_jpeg/separator/block_separator.h"
#include "korvex_jpeg/separator/skip_tables.h"
#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

using TableSet = vexaHuffmanTable_t[4];

// Builds one decoding record per table, in the set's index order.
void buildRecords(const TableSet& tables, HuffmanTable* records) {
  for (int t = 0; t < 4; ++t) buildDecodingTable(records[t], tables[t]);
}

}  // namespace

void DecoderTables::declare(MemBlock& hostBlock) {
  standardRecords_ = declareRegion<HuffmanTable>(hostBlock, 4);
  customRecords_ = declareRegion<HuffmanTable>(hostBlock, 4);
  cacheSource_ = declareRegion<vexaHuffmanTable_t>(hostBlock, 4);
  cache_ = declareRegion<vexaHuffmanTable_t>(hostBlock, 4);
  lookahead_ = declareRegion<HuffmanLookahead>(hostBlock, 4);
  standardSkip_ = declareRegion<uint8_t>(hostBlock, kSkipTableBlockBytes);
  customSkip_ = declareRegion<uint8_t>(hostBlock, kSkipTableBlockBytes);
}

// The standard records are uploaded here once; later calls to select re-upload them only if a
// custom set has replaced them on the device.
void DecoderTables::initialize(const Region<huffmanState_t>& device) {
  std::memset(cacheSource_.address(), 0, cacheSource_.bytes());
  std::memset(cache_.address(), 0, cache_.bytes());
  std::memset(standardSkip_.address(), 0, standardSkip_.bytes());
  buildSkipTables(standardHuffmanTables(), standardSkip_.address());
  buildRecords(standardHuffmanTables(), standardRecords_.address());
  upload(standardRecords_, device);
  deviceHolds_ = DeviceHolds::kStandard;
}

void DecoderTables::upload(const Region<HuffmanTable>& records,
                           const Region<huffmanState_t>& device) {
  // The lookahead tables are shared by the standard and custom sets, so they are rebuilt on every
  // upload and always follow the set the device holds.
  copyHostToRegion(device, records.address(), sizeof(huffmanState_t));
  for (uint32_t t = 0; t < 4; ++t) buildLookahead(records.address()[t], lookahead_.address()[t]);
}

DecoderTables::Selected DecoderTables::select(const vexaHuffmanTable_t (&tables)[4], bool resegment,
                                              bool skip, const Region<huffmanState_t>& device) {
  // Re-segmenting needs the skip tables even when the caller did not ask for them.
  skip = skip || resegment;
  // The standard path leaves the custom cache untouched, so alternating standard and custom files
  // keep their cached custom copy.
  if (std::memcmp(tables, standardHuffmanTables(), sizeof(TableSet)) == 0) {
    if (deviceHolds_ != DeviceHolds::kStandard) {
      upload(standardRecords_, device);
      deviceHolds_ = DeviceHolds::kStandard;
    }
    return {standardRecords_.address(), lookahead_.address(),
            skip ? standardSkip_.address() : nullptr};
  }

  // The cache_ region is viewed as one set of four tables.
  TableSet& cache = *reinterpret_cast<TableSet*>(cache_.address());
  const bool hit =
      cacheValid_ && std::memcmp(cacheSource_.address(), tables, sizeof(TableSet)) == 0;
  // A copy cached by a file that was not re-segmented lacks the extended DC codes; one that was
  // extended accepts codes the file's own tables do not, which a damaged stream decoded from its
  // own markers must not get past.
  const bool extend = resegment && !(hit && cacheExtended_);
  // The cached copy is extended but this file decodes from its own markers, so the cache must be
  // reloaded from the file's plain tables.
  const bool restore = !resegment && hit && cacheExtended_;
  // Example: a file with custom tables is re-segmented and sets extend; the same file is
  // re-segmented again with the device still holding custom records, so hit and cacheExtended_
  // give extend and restore false, and nothing is rebuilt.
  if (!hit || extend || restore || deviceHolds_ != DeviceHolds::kCustom) {
    // Cleared first, so if a later step throws the flags already mark the cache and the device as
    // holding nothing usable, and the next call rebuilds everything.
    cacheValid_ = false;
    deviceHolds_ = DeviceHolds::kNothing;
    if (!hit || restore) {
      std::memcpy(cacheSource_.address(), tables, sizeof(TableSet));
      std::memcpy(cache, tables, sizeof(TableSet));
      cacheExtended_ = false;
      customSkipDirty_ = true;
    }
    if (extend) {
      extendDcTables(cache);
      cacheExtended_ = true;
      customSkipDirty_ = true;
    }
    // Records are rebuilt from the cache even when only the device copy was lost to a standard
    // upload.
    buildRecords(cache, customRecords_.address());
    cacheValid_ = true;
    upload(customRecords_, device);
    deviceHolds_ = DeviceHolds::kCustom;
  }
  // Skip tables are built lazily, only when asked for and only after the cache has changed.
  if (skip && customSkipDirty_) {
    buildSkipTables(cache, customSkip_.address());
    customSkipDirty_ = false;
  }
  return {customRecords_.address(), lookahead_.address(), skip ? customSkip_.address() : nullptr};
}

}  // namespace vexa
