// The markers inside and after a single scan's entropy-coded data, checked before vexa's decoder
// takes the data: its unstuffing steps over markers that do not belong there, where libjpeg-turbo
// stops and warns, so such damage would otherwise pass unseen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa {

// The damage found in `data` (the file from the scan's first entropy-coded byte on), in words, or
// "" for data whose restart markers come in order and as many as `restartInterval` (0: none)
// makes for `mcuCount` MCUs, followed by an EOI (segments with a length may come between).
std::string scanMarkerDamage(const uint8_t* data, size_t size, uint32_t restartInterval,
                             uint64_t mcuCount);

}  // namespace vexa
