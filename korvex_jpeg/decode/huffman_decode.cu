#include "korvex_jpeg/decode/huffman_decode.h"

#include "core/gpu/launch.h"

namespace vexa {
namespace {

template <class Item>
void launchSegments(const HuffmanDecodeLaunch& launch) {
  const uint32_t segments = (launch.mcuCount + launch.mcusPerSegment - 1) / launch.mcusPerSegment;
  gpu::launch("Huffman", segments,
              Item{launch.tokens, launch.errorWord, launch.payload, launch.segmentEnds,
                   launch.tables, launch.dcSelectors, launch.acSelectors, launch.mcuCount,
                   launch.mcusPerSegment, launch.columns, launch.scanLayout});
}

}  // namespace

void launchHuffmanDecode(const HuffmanDecodeLaunch& launch) {
  if (launch.components == 1) return launchSegments<HuffmanDecodeKernelGray>(launch);
  launchSegments<HuffmanDecodeKernelColor>(launch);
}

}  // namespace vexa
