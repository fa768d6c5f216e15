/*
 * Builds Huffman tables from symbol frequencies. buildLengthLimitedTable merges the two least
 * frequent trees until one is left, counts codes per depth, and folds depths past 16 back up. It
 * then drops the code of a reserved extra symbol. twelveBitHuffmanTables passes in the Annex K
 * tables' own lengths as frequencies, plus weight 1 for each 12-bit symbol they lack, and builds
 * the four tables once, on the first call.
 */
#include "korvex_jpeg/tables/huffman_optimal.h"

#include <cstring>

#include "korvex_jpeg/tables/standard_huffman_tables.h"

namespace vexa {
namespace {

constexpr int kSymbols = 257;  // 256 symbols and the reserved one that keeps codes off all-ones

// Frequencies under which a table's own code lengths are optimal: 2^(16 - length).
void frequenciesOf(const vexaHuffmanTable_t& table, uint32_t (&frequency)[256]) {
  uint32_t index = 0;
  for (uint32_t length = 1; length <= 16; ++length) {
    for (uint32_t i = 0; i < table.bucket[length - 1]; ++i) {
      // A length-3 code gives 8192 and a length-16 code gives 1, so shorter codes weigh
      // exponentially more.
      frequency[table.value[index++]] = 1u << (16 - length);
    }
  }
}

vexaHuffmanTable_t extendedTable(const vexaHuffmanTable_t& standard, bool dc) {
  uint32_t frequency[256] = {};
  frequenciesOf(standard, frequency);
  // Categories and sizes absent from the standard table get the lowest non-zero weight, so they
  // still receive codes, and long ones.
  if (dc) {
    for (uint32_t category = 0; category <= 15; ++category) {
      if (frequency[category] == 0) frequency[category] = 1;
    }
  } else {
    for (uint32_t run = 0; run < 16; ++run) {
      for (uint32_t size = 1; size <= 14; ++size) {
        if (frequency[run << 4 | size] == 0) frequency[run << 4 | size] = 1;
      }
    }
  }
  return buildLengthLimitedTable(frequency);
}

}  // namespace

vexaHuffmanTable_t buildLengthLimitedTable(const uint32_t (&symbolFrequency)[256]) {
  uint64_t frequency[kSymbols];
  for (int i = 0; i < 256; ++i) frequency[i] = symbolFrequency[i];
  // The reserved symbol weighs 1, the least possible, so it is merged first and its code ends
  // among the longest, which the removal below relies on.
  frequency[256] = 1;
  int codeSize[kSymbols] = {};
  int next[kSymbols];
  for (int& link : next) link = -1;

  // Merge the two least frequent trees until one is left, counting each symbol's depth.
  for (;;) {
    int least = -1;
    for (int i = 0; i < kSymbols; ++i) {
      // With <=, ties go to the highest index, so symbol 256 is picked before a real symbol of
      // equal weight.
      if (frequency[i] != 0 && (least < 0 || frequency[i] <= frequency[least])) least = i;
    }
    int second = -1;
    for (int i = 0; i < kSymbols; ++i) {
      if (i != least && frequency[i] != 0 && (second < 0 || frequency[i] <= frequency[second])) {
        second = i;
      }
    }
    if (second < 0) break;
    frequency[least] += frequency[second];
    frequency[second] = 0;
    int chain = least;
    // Every symbol in a merged chain sits one level deeper. The chain of second is appended to
    // that of least, so later merges deepen both.
    for (++codeSize[chain]; next[chain] >= 0; ++codeSize[chain]) chain = next[chain];
    next[chain] = second;
    for (chain = second, ++codeSize[chain]; next[chain] >= 0; ++codeSize[chain]) {
      chain = next[chain];
    }
  }

  uint32_t bits[kSymbols + 1] = {};
  for (int i = 0; i < kSymbols; ++i) {
    if (codeSize[i] != 0) ++bits[codeSize[i]];
  }
  // Limit the lengths to 16 bits, moving pairs of long codes up the tree.
  for (int i = kSymbols; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // Drop the reserved symbol's code: the longest one.
  int longest = 16;
  while (bits[longest] == 0) --longest;
  bits[longest] -= 1;

  vexaHuffmanTable_t table{};
  for (int length = 1; length <= 16; ++length)
    table.bucket[length - 1] = static_cast<uint8_t>(bits[length]);
  int index = 0;
  // Symbols are listed by their unlimited depth, and the bucket counts alone then fix each
  // symbol's final length.
  for (int size = 1; size <= kSymbols && index < 256; ++size) {
    for (int symbol = 0; symbol < 256; ++symbol) {
      if (codeSize[symbol] == size) table.value[index++] = static_cast<uint8_t>(symbol);
    }
  }
  return table;
}

const vexaHuffmanTable_t (&twelveBitHuffmanTables())[4] {
  static const vexaHuffmanTable_t tables[4] = {
      extendedTable(standardHuffmanTables()[0], true),
      extendedTable(standardHuffmanTables()[1], true),
      extendedTable(standardHuffmanTables()[2], false),
      extendedTable(standardHuffmanTables()[3], false),
  };
  return tables;
}

}  // namespace vexa
