/*
 * Checks the marker bytes inside and after one scan's entropy-coded data, returning the first
 * damage found in words, or an empty string. scanMarkerDamage goes from one 0xFF to the next. It
 * skips stuffed zeros and fill bytes, and checks the restart markers' count and cycle. At the
 * first other marker it hands over to damageAfterScan, which allows only segments with a length
 * before the EOI.
 */
#include "korvex_jpeg/file/scan_markers.h"

#include <cstdio>
#include <cstring>

namespace vexa {
namespace {

constexpr uint8_t kEoi = 0xD9;

bool isRestart(uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

std::string markerText(const char* format, unsigned value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool isSegmentWithLength(uint8_t marker) {
  return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE || marker == 0xDB || marker == 0xC4 ||
         marker == 0xDD;
}

// From the marker code at `at`, the scan's data being complete: segments with a length (APPn,
// COM, tables) may come before the EOI, nothing else.
std::string damageAfterScan(const uint8_t* data, size_t size, size_t at) {
  for (;;) {
    const uint8_t marker = data[at++];
    if (marker == kEoi) return "";
    if (!isSegmentWithLength(marker) || at + 2 > size) {
      return markerText("marker 0x%02X inside or after the entropy-coded data", marker);
    }
    // The length field counts its own two bytes, so adding it at the field's first byte lands just
    // past the segment.
    at += (uint32_t{data[at]} << 8) | data[at + 1];
    if (at < size && data[at] != 0xFF) return "entropy-coded data after a marker segment";
    while (at < size && data[at] == 0xFF) ++at;
    if (at >= size) return "the file ends without an end-of-image marker";
  }
}

}  // namespace

std::string scanMarkerDamage(const uint8_t* data, size_t size, uint32_t restartInterval,
                             uint64_t mcuCount) {
  // Intervals less one, as markers only separate them: 10 MCUs at interval 4 make 3 intervals and
  // 2 markers.
  const uint64_t expectedRestarts =
      restartInterval == 0 ? 0 : (mcuCount + restartInterval - 1) / restartInterval - 1;
  uint64_t restarts = 0;
  size_t at = 0;
  for (;;) {
    const void* found = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
    if (found == nullptr) return "the file ends without an end-of-image marker";
    at = static_cast<const uint8_t*>(found) - data + 1;
    if (at == size) return "the file ends without an end-of-image marker";
    const uint8_t marker = data[at];
    if (marker == 0x00 || marker == 0xFF) continue;  // a stuffed FF, or fill before a marker
    ++at;
    if (isRestart(marker)) {
      if (restarts == expectedRestarts) {
        return restartInterval == 0 ? "a restart marker in a scan without restart intervals"
                                    : "more restart markers than the scan has intervals";
      }
      // Markers cycle D0 to D7, so the ninth (restarts 8) must be D0 again.
      if (marker != 0xD0 + restarts % 8) {
        return markerText("restart marker %u out of order", marker - 0xD0);
      }
      ++restarts;
      continue;
    }
    if (restarts != expectedRestarts) {
      return markerText("marker 0x%02X where a restart marker belongs", marker);
    }
    // at - 1 steps back to the marker code, which damageAfterScan reads first.
    return damageAfterScan(data, size, at - 1);
  }
}

}  // namespace vexa
