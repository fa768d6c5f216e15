#include "korvex_jpeg/huffman_encode.h"

#include "core/gpu/launch.h"

namespace vexa {

void launchHuffmanEncode(const HuffmanEncodeItem& item, uint32_t intervals) {
  gpu::launch("Huffman and stuffing test", intervals, HuffmanAndStuffingKernel(item));
}

}  // namespace vexa
